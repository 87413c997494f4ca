// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { WIRE_DELAY_MS, openDeviceDialog, openDropDialog, type OpenPopup } from './mark-dialogs';
import type { EditContext, EditCourseStore } from './mark-editing';
import { fakePanel, fakePlayback } from './testing/fake-map';

const noCourseStore = (): EditCourseStore => ({
  markVerified: () => {}, setRole: () => {}, setPosition: () => {}, save: () => {}, reset: () => {}, clearPosition: () => true,
});

function dialogs() {
  const pb = fakePlayback();
  const f = fakePanel(pb);
  const ctx: EditContext = { store: f.store, playback: pb, courseStore: noCourseStore, redraw: () => {} };
  let open = true;
  const openPopup: OpenPopup = (panel, _at, content) => {
    panel.container.appendChild(content);
    return { isOpen: () => open, remove: () => void ((open = false), content.remove()) };
  };
  return { ...f, pb, ctx, openPopup, close: () => void (open = false) };
}

const wired = (): Promise<void> => new Promise((r) => setTimeout(r, WIRE_DELAY_MS + 5));
const click = (id: string): void => (document.getElementById(id) as HTMLElement).click();

describe('drop dialog', () => {
  it('drops the chosen role at the point once its buttons are wired, then closes', async () => {
    const d = dialogs();
    openDropDialog(d.panel, d.ctx, { lng: 12.6, lat: 55.9 }, 'dblclick', d.openPopup);
    expect((document.getElementById('drop-mark-role-dbl') as HTMLSelectElement).value).toBe('offset');
    (document.getElementById('drop-mark-role-dbl') as HTMLSelectElement).value = 'pin';
    click('drop-mark-confirm-dbl');
    expect(d.store.get('markPosOverrides')).toBeUndefined();
    await wired();
    click('drop-mark-confirm-dbl');
    expect(d.store.get('markPosOverrides')).toEqual({ manual_pin: { lat: 55.9, lon: 12.6, label: 'Pin end', semanticRole: 'pin' } });
    expect(document.getElementById('drop-mark-confirm-dbl')).toBeNull();
    expect(d.pb.calls).toEqual(['recalculate', 'seek 5000']);
  });

  it('a dialog closed before its buttons were wired does nothing', async () => {
    const d = dialogs();
    openDropDialog(d.panel, d.ctx, { lng: 12.6, lat: 55.9 }, 'contextmenu', d.openPopup);
    d.close();
    await wired();
    click('drop-mark-reset');
    expect(d.pb.calls).toEqual([]);
  });
});

describe('device dialogs', () => {
  it('show the id and name as text, never as markup', () => {
    const d = dialogs();
    d.pb.boatTracks = { '<i>7': { sailNum: '<img src=x onerror=alert(1)>', semanticRole: '<b>x</b>', isMark: true, isRC: false } } as never;
    openDeviceDialog(d.panel, d.ctx, { sn: '<i>7' }, { lng: 1, lat: 1 }, 'editor', d.openPopup);
    expect(d.panel.container.querySelector('img, i, b')).toBeNull();
    expect(d.panel.container.textContent).toContain('✏️ Mark / Vessel (<i>7) <B>X</B>');
    expect((document.getElementById('rename-display-name') as HTMLInputElement).value).toBe('<img src=x onerror=alert(1)>');
  });

  it('the rename dialog saves the typed name through the track', async () => {
    const d = dialogs();
    d.pb.boatTracks = { '55': { sailNum: 'GBR 55', semanticRole: 'competitor', isMark: false, isRC: false } } as never;
    openDeviceDialog(d.panel, d.ctx, { sn: '55', sail: 'GBR 55' }, { lng: 1, lat: 1 }, 'rename', d.openPopup);
    expect(d.panel.container.textContent).toContain('✏️ Rename & Classify (55)');
    (document.getElementById('rename-display-name') as HTMLInputElement).value = 'GBR 55 Rita';
    await wired();
    click('rename-save');
    expect(d.store.get('manualOverrides')).toEqual({ '55': { sailNum: 'GBR 55 Rita', semanticRole: 'competitor' } });
    expect(d.pb.calls).toEqual(['save', 'recalculate', 'seek 5000']);
  });

  it('opens nothing without a device id or a position', () => {
    const d = dialogs();
    expect(openDeviceDialog(d.panel, d.ctx, { sail: 'X' }, { lng: 1, lat: 1 }, 'editor', d.openPopup)).toBeNull();
    expect(openDeviceDialog(d.panel, d.ctx, { sn: '1' }, null, 'editor', d.openPopup)).toBeNull();
  });
});
