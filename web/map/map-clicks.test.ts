// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DOUBLE_CLICK_MS, NOT_VERIFIED_ALERT, attachMapHandlers, isMarkLike, nearestCandidate, selectionValue } from './map-clicks';
import type { OpenPopup } from './mark-dialogs';
import type { EditContext, EditCourseStore } from './mark-editing';
import { fakePanel, fakePlayback } from './testing/fake-map';

describe('isMarkLike', () => {
  it.each([
    [{ isCircleMark: true, sail: 'DEN 1' }, true],
    [{ icon: 'rc', sail: 'Anything' }, true],
    [{ isMark: true }, true],
    // The label never decides: boats named like marks stay boats, and a mark is known by its flags.
    [{ icon: 'knarr', sail: 'Top Gun' }, false],
    [{ icon: 'knarr', sail: 'Mark Twain' }, false],
    [{ icon: 'knarr', sail: 'Pin Up' }, false],
    [{ icon: 'knarr', sail: 'Gate 5' }, false],
    [{ icon: 'knarr', sail: 'RC' }, false],
    [{ icon: 'knarr', sail: 'Coach 2' }, false],
    [{ icon: 'none', sail: '' }, false],
  ])('%o is mark-like: %s', (props, want) => expect(isMarkLike(props)).toBe(want));
});

describe('near-miss choice and selection values', () => {
  it('takes the nearest by squared screen distance, the first of equals', () => {
    const cands = [{ n: 'a', x: 10, y: 0 }, { n: 'b', x: 0, y: 5 }, { n: 'c', x: -5, y: 0 }];
    expect(nearestCandidate(cands, { x: 0, y: 0 }, (c) => c)?.n).toBe('b');
    expect(nearestCandidate([], { x: 0, y: 0 }, (c) => c)).toBeNull();
  });

  it.each([
    [{ sail: 'DEN 1', sn: '11' }, 'DEN 1'],
    [{ sail: '', sn: '11' }, '11'],
    [{ sail: '', sn: 42 }, '42'],
    [{ sail: '' }, null],
  ])('%o selects %s', (props, want) => expect(selectionValue(props)).toBe(want));
});

function wired(opts: { verified?: boolean; eventId?: string; edit?: boolean } = {}) {
  const pb = fakePlayback({ currentEventId: opts.eventId ?? 'ev1' });
  const f = fakePanel(pb);
  const alerts: string[] = [];
  const opened: { className: string; text: string }[] = [];
  const openPopup: OpenPopup = (_p, _at, content, className) => {
    opened.push({ className, text: content.textContent ?? '' });
    return { isOpen: () => true, remove: () => {} };
  };
  const cm: string[] = [];
  const courseStore = (): EditCourseStore => ({
    markVerified: () => cm.push('verified'),
    setRole: () => {},
    setPosition: (k, lat, lon) => cm.push(`position ${k} ${lat} ${lon}`),
    save: () => {},
    reset: () => {},
    clearPosition: () => true,
  });
  const ctx: EditContext = { store: f.store, playback: pb, courseStore, redraw: () => {} };
  f.store.set('isCourseVerified', opts.verified ?? true);
  f.store.set('isMarkEditMode', opts.edit ?? false);
  attachMapHandlers(f.panel, { ctx, alert: (m) => alerts.push(m), openPopup });
  f.map.features = [
    { layer: 'layer-fleet', x: 100, y: 100, properties: { sn: '11', sail: 'DEN 1', icon: 'knarr' } },
    { layer: 'layer-fleet', x: 300, y: 300, properties: { sn: '12', sail: '', icon: 'knarr' } },
    { layer: 'layer-fleet-rc', x: 500, y: 100, properties: { sn: '90', sail: 'Race Committee', icon: 'rc' } },
    { layer: 'layer-circle-marks', x: 500, y: 500, properties: { sn: '91', sail: 'Pin end', icon: 'none', isCircleMark: true } },
  ];
  return { ...f, pb, alerts, opened, cm };
}

describe('map clicks', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  /** A single click: it acts once no second click can come. */
  const click = (map: ReturnType<typeof wired>['map'], at: { x: number; y: number }): void => {
    map.fire('click', at);
    vi.advanceTimersByTime(DOUBLE_CLICK_MS);
  };

  it('a click on a boat toggles it by its drawn label, else by its device id', () => {
    const { map, pb, alerts } = wired();
    click(map, { x: 100, y: 100 });
    click(map, { x: 300, y: 300 });
    expect(pb.calls).toEqual(['toggle DEN 1', 'toggle 12']);
    expect(alerts).toEqual([]);
  });

  it('refuses to select while the course is not verified, except in a device session', () => {
    const refused = wired({ verified: false });
    click(refused.map, { x: 100, y: 100 });
    expect(refused.alerts).toEqual([NOT_VERIFIED_ALERT]);
    expect(refused.pb.calls).toEqual([]);
    const session = wired({ verified: false, eventId: 'vkx_abc' });
    click(session.map, { x: 100, y: 100 });
    expect(session.pb.calls).toEqual(['toggle DEN 1']);
  });

  it('opens the mark editor for a committee boat, a mark circle, and any boat in the edit mode', () => {
    const { map, opened, pb } = wired();
    click(map, { x: 500, y: 100 });
    click(map, { x: 500, y: 500 });
    expect(opened.map((o) => o.className)).toEqual(['rename-popup', 'rename-popup']);
    expect(opened[0].text).toContain('✏️ Mark / Vessel (90)');
    expect(opened[1].text).toContain('✏️ Mark / Vessel (91) TOP');
    expect(pb.calls).toEqual([]);
    const editing = wired({ edit: true });
    click(editing.map, { x: 100, y: 100 });
    expect(editing.opened).toHaveLength(1);
    expect(editing.pb.calls).toEqual([]);
  });

  it('a click on a boat named like a mark selects it, and opens no mark editor', () => {
    const { map, pb, opened } = wired();
    map.features.push({ layer: 'layer-fleet', x: 700, y: 300, properties: { sn: '13', sail: 'Top Gun', icon: 'knarr' } });
    click(map, { x: 700, y: 300 });
    expect(pb.calls).toEqual(['toggle Top Gun']);
    expect(opened).toEqual([]);
  });

  it('a near miss 20 px from a boat selects it; next to a mark it selects nothing', () => {
    const { map, pb } = wired();
    click(map, { x: 120, y: 88 });
    expect(pb.calls).toEqual(['toggle DEN 1']);
    click(map, { x: 518, y: 118 });
    click(map, { x: 700, y: 700 });
    expect(pb.calls).toEqual(['toggle DEN 1']);
  });

  it('double-click drops a mark on open water and renames a feature; a right-click always drops', () => {
    const { map, opened } = wired();
    map.doubleClick({ x: 700, y: 700 });
    map.doubleClick({ x: 100, y: 100 });
    map.fire('contextmenu', { x: 100, y: 100 });
    vi.advanceTimersByTime(DOUBLE_CLICK_MS);
    const titles = ['📍 Drop Mark HereTop Offset Mark', '✏️ Rename & Classify (11)', '📍 Drop Missing MarkTop Offset Mark'];
    expect(opened.map((o) => o.className)).toEqual(['drop-mark-popup', 'rename-popup', 'drop-mark-popup']);
    opened.forEach((o, i) => expect(o.text.startsWith(titles[i])).toBe(true));
    expect(map.doubleClickZoom.enabled).toBe(false);
  });

  it.each([100, 300, 450])('a double-click %i ms between its clicks runs neither single click', (gap) => {
    const { map, opened, pb } = wired();
    map.doubleClick({ x: 500, y: 500 }, () => vi.advanceTimersByTime(gap));
    map.doubleClick({ x: 100, y: 100 }, () => vi.advanceTimersByTime(gap));
    vi.advanceTimersByTime(DOUBLE_CLICK_MS);
    expect(opened.map((o) => o.text.slice(0, 20))).toEqual(['✏️ Rename & Classify', '✏️ Rename & Classify']);
    expect(pb.calls).toEqual([]);
  });

  it.each([
    ['a mark circle', { x: 500, y: 500 }],
    ['a committee boat', { x: 500, y: 100 }],
    ['a boat', { x: 100, y: 100 }],
    ['open water', { x: 700, y: 700 }],
  ])('in the edit mode a right-click on %s opens the drop menu and drags nothing', (_, at) => {
    const { map, opened, store } = wired({ edit: true });
    const dragging: unknown[] = [];
    store.subscribe('isDraggingMark', (v) => dragging.push(v));
    map.rightClick(at);
    vi.advanceTimersByTime(DOUBLE_CLICK_MS);
    expect(opened.map((o) => o.text.slice(0, 20))).toEqual(['📍 Drop Missing Mark']);
    expect(dragging).toEqual([]);
    expect(map.dragPan.enabled).toBe(true);
  });

  it('in the edit mode the main button still drags a mark', () => {
    const { map, store } = wired({ edit: true });
    map.fire('mousedown', { x: 500, y: 500 });
    expect([store.get('isDraggingMark'), map.dragPan.enabled]).toEqual([true, false]);
    map.fire('mouseup', { x: 510, y: 500 });
    expect([store.get('isDraggingMark'), map.dragPan.enabled]).toEqual([false, true]);
  });

  it('a double-click runs neither single click: no editor under the rename dialog, no selection toggled twice', () => {
    const { map, opened, pb } = wired();
    map.doubleClick({ x: 500, y: 500 });
    map.doubleClick({ x: 100, y: 100 });
    vi.advanceTimersByTime(DOUBLE_CLICK_MS);
    expect(opened.map((o) => o.className)).toEqual(['rename-popup', 'rename-popup']);
    expect(opened.every((o) => o.text.startsWith('✏️ Rename & Classify'))).toBe(true);
    expect(pb.calls).toEqual([]);
  });
});

describe('dragging', () => {
  it('in the edit mode a press on a mark drags it: the clock holds, the map does not pan, each move is stored', () => {
    const { map, store, cm } = wired({ edit: true });
    store.set('fleet', { 'Pin end': { sail: 'Pin end', sn: '91', lat: 1, lon: 1, isMark: true, semanticRole: 'pin' } } as never);
    map.fire('mousedown', { x: 500, y: 500 });
    expect(store.get('isDraggingMark')).toBe(true);
    expect([map.dragPan.enabled, map.touchZoomRotate.enabled, map.canvas.style.cursor]).toEqual([false, false, 'grabbing']);
    map.fire('mousemove', { lat: 55.5, lng: 12.5 });
    map.fire('mouseup');
    expect(store.get('isDraggingMark')).toBe(false);
    expect([map.dragPan.enabled, map.touchZoomRotate.enabled, map.canvas.style.cursor]).toEqual([true, true, '']);
    expect(cm).toEqual(['position 91 55.5 12.5', 'verified']);
    expect((store.get('fleet') as Record<string, { lat: number }>)['Pin end'].lat).toBe(55.5);
  });

  it('does not drag a boat, nor anything outside the edit mode', () => {
    const editing = wired({ edit: true });
    editing.map.fire('mousedown', { x: 100, y: 100 });
    expect(editing.store.get('isDraggingMark')).toBeUndefined();
    const viewing = wired();
    viewing.map.fire('mousedown', { x: 500, y: 500 });
    viewing.map.fire('mousemove', { lat: 1, lng: 1 });
    expect(viewing.store.get('isDraggingMark')).toBeUndefined();
    expect(viewing.cm).toEqual([]);
  });
});
