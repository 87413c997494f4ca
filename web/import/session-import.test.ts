// @vitest-environment happy-dom
// The "⛵ Session" button's dialogs, driven as a user does: pick files (host picker or browser input), name the boats
// and load, through the real session reader, playback service and race build.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from '../playback/race-build';
import { harness, T0, type Harness } from '../playback/test-harness';
import { runSessionImport, type SessionHost } from './session-import';

beforeAll(async () => {
  await loadEngineNode();
});
beforeEach(() => {
  document.body.innerHTML = '<div class="header-event-info">READY TO LOAD REGATTA</div><button id="b">⛵ Session</button>';
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const bytes = (v: unknown): Uint8Array => new TextEncoder().encode(typeof v === 'string' ? v : JSON.stringify(v));

// A tracker session: one point a second for `minutes`, sailing north from `startMin` minutes after T0.
function tracker(name: string, minutes: number, startMin = 0): Uint8Array {
  const points = [];
  for (let s = 0; s <= minutes * 60; s++) {
    const t = T0 + (startMin * 60 + s) * 1000;
    points.push({ timestamp: new Date(t).toISOString(), lat: 55.7 + s * 2e-5, lon: 12.6, sog: 5, cog: 0 });
  }
  return bytes({ name, type: 'sailing', points });
}

interface Run {
  h: Harness;
  alerts: string[];
  timers: number[];
  button: HTMLButtonElement;
  done: Promise<void>;
  loadRace: ReturnType<typeof vi.fn>;
}

/** Starts an import through the host picker with these files; `built` false makes the build fail. */
function start(files: Record<string, Uint8Array> | null, built = true): Run {
  const race = vi.fn(built ? loadRace : async () => false);
  const h = harness({ loadRace: race });
  const alerts: string[] = [];
  const timers: number[] = [];
  const host: SessionHost = {
    openFiles: async () => (files ? Object.keys(files) : null),
    readBytes: async (path) => files![path],
  };
  const button = document.getElementById('b') as HTMLButtonElement;
  const done = runSessionImport(
    { streamService: h.service, store: h.store, host, document, alert: (m) => alerts.push(m), setTimeout: (_f, ms) => timers.push(ms) },
    button,
  );
  return { h, alerts, timers, button, done, loadRace: race };
}

async function dialog(): Promise<HTMLElement> {
  await vi.waitFor(() => expect(document.querySelector('.fleet-name-layer')).not.toBeNull());
  return document.querySelector('.fleet-name-layer') as HTMLElement;
}

function nameBoats(layer: HTMLElement, names: string[]): void {
  layer.querySelectorAll<HTMLInputElement>('.fleet-name-in').forEach((input, i) => {
    if (names[i] !== undefined) input.value = names[i];
  });
  layer.querySelector<HTMLButtonElement>('.fleet-ok')!.click();
}

const EVIL = '"><i onclick=x>&amp;';

const TRACKER_NOTE = (n: string) =>
  `\nℹ️ ${n}: position, COG and SOG only — no heel, trim or compass heading. Longest gap 1s. ` +
  "Wind comes from the fleet's own tacks, not from the file.";

describe('runSessionImport', () => {
  it('loads one session under the name typed, shown escaped in the header, and clears its summary after 13 s', async () => {
    const run = start({ '/s/morning.json': tracker('DEN 12 - Harbour', 10) });
    const layer = await dialog();
    expect(run.button).toMatchObject({ disabled: true, textContent: '⏳ Reading…' });
    expect(layer.querySelector<HTMLInputElement>('.fleet-name-in')!.value).toBe('DEN 12');
    nameBoats(layer, ['  <b>Eve</b>   & co ']);
    await run.done;
    expect(run.alerts).toEqual([]);
    expect(run.loadRace).toHaveBeenCalledWith(run.h.service, 0);
    expect(run.h.service.boatTracks['900001'].sailNum).toBe('<b>Eve</b> & co');
    const info = document.querySelector('.header-event-info')!;
    expect(info.querySelector('b')).toBeNull();
    expect(info.textContent).toBe('<b>Eve</b> & co | Ostrand session');
    expect(run.h.store.get('loadingMessage')).toBe(
      '✅ <b>Eve</b> & co: 601 points over 10 min. Right-click the map to place marks.' + TRACKER_NOTE('1 Ostrand session'),
    );
    expect(run.timers).toEqual([13000]);
    expect(run.button).toMatchObject({ disabled: false, textContent: '⛵ Session' });
    expect(document.querySelector('.fleet-name-layer')).toBeNull();
  });

  it('loads a fleet, says which files it skipped and that the tracks do not overlap', async () => {
    const run = start({
      '/s/a.json': tracker('GBR 45', 5),
      '/s/export.json': bytes({ meta: {}, boatAnalysis: {} }),
      '/s/empty.vkx': new Uint8Array(0),
      '/s/b.json': tracker('NED 7', 5, 20),
    });
    const layer = await dialog();
    expect(Array.from(layer.querySelectorAll<HTMLInputElement>('.fleet-name-in'), (i) => i.value)).toEqual(['GBR 45', 'NED 7']);
    nameBoats(layer, ['', 'NED 7']); // an empty name keeps the suggestion
    await run.done;
    expect(run.alerts).toEqual([]);
    expect(document.querySelector('.header-event-info')!.textContent).toBe('Imported fleet | 2 boats · Ostrand');
    expect(run.h.store.get('loadingMessage')).toBe(
      '✅ Fleet loaded: 2 boats, 602 points over 25 min. Right-click the map to place marks.' +
        '\n⚠️ Skipped 2: export.json: a .json here must be an Ostrand Tracker session — Selvane race files open with the ' +
        'header’s 🗄️ Files → 📄 Open File, not this button; empty: no position records' +
        '\n⚠️ These tracks do not overlap in time — check they are from the same race.' +
        TRACKER_NOTE('2 Ostrand sessions'),
    );
    expect(Object.keys(run.h.service.boatTracks)).toEqual(['900001', '900002']);
  });

  it('refuses when no file can be read, naming each file and its reason', async () => {
    const run = start({ '/s/notes.json': bytes('{"a":'), '/s/empty.vkx': new Uint8Array(0) });
    await run.done;
    expect(run.alerts).toHaveLength(1);
    expect(run.alerts[0]).toMatch(
      /^Could not open the session:\n\nNone of the selected files could be read:\n\n• notes\.json: not valid JSON \(.+\)\n• empty: no position records$/,
    );
    expect(document.querySelector('.fleet-name-layer')).toBeNull();
    expect(run.loadRace).not.toHaveBeenCalled();
    expect(run.h.store.get('loadingMessage')).toBeNull();
    expect(run.button).toMatchObject({ disabled: false, textContent: '⛵ Session' });
  });

  it('tells the user when the race could not be built, and reports no success', async () => {
    const run = start({ '/s/a.json': tracker('GBR 45', 5) }, false);
    nameBoats(await dialog(), []);
    await run.done;
    expect(run.alerts).toEqual([
      'Could not open the session:\n\nThe race could not be built from these sessions; the console has the reason.',
    ]);
    expect(run.h.store.get('loadingMessage')).toBeNull();
    expect(document.querySelector('.header-event-info')!.textContent).toBe('READY TO LOAD REGATTA');
  });

  it.each([
    ['the Cancel button', (l: HTMLElement) => l.querySelector<HTMLButtonElement>('.fleet-cancel')!.click()],
    ['Escape', (l: HTMLElement) => l.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['a click beside the dialog', (l: HTMLElement) => l.click()],
  ])('loads nothing when the naming is cancelled with %s', async (_how, cancel) => {
    const run = start({ '/s/a.json': tracker('GBR 45', 5) });
    cancel(await dialog());
    await run.done;
    expect(document.querySelector('.fleet-name-layer')).toBeNull();
    expect(run.loadRace).not.toHaveBeenCalled();
    expect(run.alerts).toEqual([]);
    expect(run.h.store.get('loadingMessage')).toBeNull();
    expect(run.h.store.get('eventId')).toBeNull();
    expect(run.button).toMatchObject({ disabled: false, textContent: '⛵ Session' });
  });

  it('takes Enter in a name field as "Load fleet"', async () => {
    const run = start({ '/s/a.json': tracker('GBR 45', 5) });
    const input = (await dialog()).querySelector<HTMLInputElement>('.fleet-name-in')!;
    input.value = 'GBR 46';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await run.done;
    expect(run.h.service.boatTracks['900001'].sailNum).toBe('GBR 46');
  });

  it('does nothing when the host picker is closed without a file', async () => {
    const run = start(null);
    await run.done;
    expect([run.alerts, run.loadRace.mock.calls.length, run.button.disabled]).toEqual([[], 0, false]);
    expect(run.h.store.get('loadingMessage')).toBeUndefined();
  });

  it('in a plain browser reads the files the input gives, and does nothing when its picker is cancelled', async () => {
    const h = harness({ loadRace });
    const button = document.getElementById('b') as HTMLButtonElement;
    const deps = { streamService: h.service, store: h.store, document, alert: () => {}, setTimeout: () => 0 };
    const cancelled = runSessionImport(deps, button);
    const input = document.querySelector<HTMLInputElement>('input[type=file]')!;
    expect([input.accept, input.multiple]).toEqual(['.vkx,.json', true]);
    input.dispatchEvent(new Event('cancel'));
    await cancelled;
    expect(document.querySelector('input[type=file]')).toBeNull();
    expect(document.querySelector('.fleet-name-layer')).toBeNull();

    const picked = runSessionImport(deps, button);
    const second = document.querySelector<HTMLInputElement>('input[type=file]')!;
    const file = new File([tracker(EVIL, 2) as Uint8Array<ArrayBuffer>], 'x.json');
    Object.defineProperty(second, 'files', { value: [file] });
    second.dispatchEvent(new Event('change'));
    const layer = await dialog();
    // The suggested name is markup from the file: shown as text, never as an element.
    expect(layer.querySelector('i')).toBeNull();
    expect(layer.querySelector<HTMLInputElement>('.fleet-name-in')!.value).toBe(EVIL);
    nameBoats(layer, []);
    await picked;
    expect(document.querySelector('.header-event-info i')).toBeNull();
    expect(document.querySelector('.header-event-info')!.textContent).toBe(`${EVIL} | Ostrand session`);
    expect(h.service.boatTracks['900001'].sailNum).toBe(EVIL);
  });
});
