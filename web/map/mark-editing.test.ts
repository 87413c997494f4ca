// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { harness, quietStore } from '../playback/test-harness';
import type { BoatTrack, Fleet, FleetEntry } from '../core/race-records';
import {
  DROP_ROLES,
  EDIT_DONE_MESSAGE,
  EDIT_FAILED_MESSAGE,
  EDIT_MODE_ON_MESSAGE,
  MARK_ROLES,
  NOT_SAVED_MESSAGE,
  deleteDevice,
  deviceStart,
  dragEnd,
  dragMove,
  dragRole,
  dropMark,
  editButtons,
  executeOrDeferCourseMath,
  finishEditing,
  removeDevice,
  roleChoices,
  saveDevice,
  type EditContext,
  type EditCourseStore,
} from './mark-editing';
import { fakePanel, fakePlayback } from './testing/fake-map';

/** A course store that records its calls. */
function recordingCourseStore(calls: string[], failRole = false): EditCourseStore {
  return {
    markVerified: (i) => calls.push(`verified ${i}`),
    setRole: (id, role, sail) => {
      if (failRole) throw new Error('storage full');
      calls.push(`role ${id} ${role} ${sail}`);
    },
    setPosition: (k, lat, lon, role, sail, i) => calls.push(`position ${k} ${lat} ${lon} ${role} ${sail} ${i}`),
    save: (i) => calls.push(`save ${i}`),
    reset: (i) => calls.push(`reset ${i}`),
    clearPosition: (k, i) => {
      calls.push(`clear ${k} ${i}`);
      return true;
    },
  };
}

function setup(opts: { edit?: boolean; playback?: boolean; failRole?: boolean } = {}) {
  const store = quietStore();
  const cmCalls: string[] = [];
  const eventIds: unknown[] = [];
  const pb = opts.playback === false ? null : fakePlayback();
  const drawn: Fleet[] = [];
  const ctx: EditContext = {
    store,
    playback: pb,
    courseStore: (id) => {
      eventIds.push(id);
      return recordingCourseStore(cmCalls, opts.failRole);
    },
    redraw: (f) => void drawn.push(f),
  };
  store.set('activeRaceIndex', 2);
  store.set('isMarkEditMode', opts.edit === true);
  return { store, ctx, pb, cmCalls, drawn, eventIds };
}

const entry = (sail: string, sn: string, more: Partial<FleetEntry> = {}): FleetEntry =>
  ({ sail, sn, lat: 55.9, lon: 12.5, isMark: false, isRC: false, semanticRole: 'competitor', ...more }) as FleetEntry;
const trackOf = (sailNum: string, more: Partial<BoatTrack> = {}): BoatTrack =>
  ({ sailNum, color: '#fff', isMark: false, isRC: false, semanticRole: 'competitor', markSource: null, currentWpIdx: 0, waypoints: [], ...more }) as BoatTrack;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('executeOrDeferCourseMath', () => {
  it('out of the edit mode verifies the record, stores the role and rebuilds at the playhead without waiting', () => {
    const { ctx, pb, cmCalls, eventIds } = setup();
    executeOrDeferCourseMath(ctx, '901', null, 'Pin end', 'pin');
    expect(cmCalls).toEqual(['verified 2', 'role 901 pin Pin end']);
    expect(eventIds).toEqual(['ev1']);
    expect(pb!.calls).toEqual(['recalculate', 'seek 5000']);
  });

  it.each([
    ['a hand-placed key', 'manual_top', 'top'],
    ['the role "ignored"', '901', 'ignored'],
    ['no role', '901', null],
  ])('stores no role for %s', (_n, id, role) => {
    const { ctx, cmCalls } = setup();
    executeOrDeferCourseMath(ctx, id, null, null, role);
    expect(cmCalls).toEqual(['verified 2']);
  });

  it('ignores a failing role store', () => {
    const { ctx, pb } = setup({ failRole: true });
    executeOrDeferCourseMath(ctx, '901', null, 'Pin end', 'pin');
    expect(pb!.calls).toEqual(['recalculate', 'seek 5000']);
  });

  it('in the edit mode moves or creates the entry in place, unverifies and redraws without rebuilding', () => {
    const { ctx, store, pb, drawn } = setup({ edit: true });
    const fleet: Fleet = { 'Pin end': entry('Pin end', '901', { isMark: true, semanticRole: 'pin' }) };
    store.set('fleet', fleet);
    store.set('isCourseVerified', true);
    executeOrDeferCourseMath(ctx, '901', { lat: 55.1, lng: 12.1 }, null, null);
    expect([fleet['Pin end'].lat, fleet['Pin end'].lon, fleet['Pin end'].sail]).toEqual([55.1, 12.1, 'Pin end']);
    executeOrDeferCourseMath(ctx, 'manual_top', { lat: 55.2, lon: 12.2 }, 'Top Mark', 'top');
    expect(fleet.manual_top).toMatchObject({ sn: 'manual_top', sail: 'Top Mark', isMark: true, semanticRole: 'top', lat: 55.2, lon: 12.2 });
    executeOrDeferCourseMath(ctx, '901', null, 'Deleted', 'ignored');
    expect(Object.keys(fleet)).toEqual(['manual_top']);
    expect(store.get('fleet')).toBe(fleet);
    expect(store.get('isCourseVerified')).toBe(false);
    expect(drawn).toEqual([fleet, fleet, fleet]);
    expect(pb!.calls).toEqual([]);
  });

  it('without a playback service changes only the state and the course store', () => {
    const { ctx, cmCalls } = setup({ playback: false });
    executeOrDeferCourseMath(ctx, '901', null, 'Pin end', 'pin');
    expect(cmCalls).toEqual(['verified 2', 'role 901 pin Pin end']);
  });
});

describe('dropping marks', () => {
  it('drops a repeater under "manual_repeater" with its label and rebuilds at once', () => {
    const { ctx, store, pb } = setup();
    expect(dropMark(ctx, 'repeater', { lat: 55.9, lon: 12.6 })).toBe('manual_repeater');
    expect(store.get('markPosOverrides')).toEqual({ manual_repeater: { lat: 55.9, lon: 12.6, label: 'Repeater station', semanticRole: 'repeater' } });
    expect(pb!.calls).toEqual(['recalculate', 'seek 5000']);
  });

  it('a second top mark replaces the first; other drops stay', () => {
    const { ctx, store } = setup();
    dropMark(ctx, 'top', { lat: 1, lon: 1 });
    dropMark(ctx, 'left_gate', { lat: 2, lon: 2 });
    dropMark(ctx, 'top', { lat: 3, lon: 3 });
    expect(store.get('markPosOverrides')).toEqual({
      manual_top: { lat: 3, lon: 3, label: 'Top Mark', semanticRole: 'top' },
      manual_left: { lat: 2, lon: 2, label: 'Left Gate', semanticRole: 'left_gate' },
    });
  });

  it('lists twenty roles, offset first, each key unique', () => {
    expect(DROP_ROLES).toHaveLength(20);
    expect(DROP_ROLES[0].role).toBe('offset');
    expect(new Set(DROP_ROLES.map((r) => r.key)).size).toBe(20);
    expect(MARK_ROLES.size).toBe(18);
  });
});

describe('device dialogs', () => {
  it.each([
    ['the track', { sn: '77', sail: 'drawn' }, { '77': trackOf('GBR 77', { semanticRole: 'coach' }) }, { id: '77', name: 'GBR 77', role: 'coach' }],
    ['a mark circle', { sn: '90', sail: '', isCircleMark: true }, {}, { id: '90', name: 'Boat 90', role: 'top' }],
    ['a committee icon', { id: 91, sail: 'RC', icon: 'rc' }, {}, { id: '91', name: 'RC', role: 'rc' }],
    ['a boat', { sn: '12', sail: 'DEN 12', icon: 'knarr' }, {}, { id: '12', name: 'DEN 12', role: 'competitor' }],
  ])('start from %s', (_n, props, tracks, want) => {
    expect(deviceStart(props, fakePlayback({ boatTracks: tracks as never }))).toEqual(want);
  });

  it('has no start without a device id', () => {
    expect(deviceStart({ sail: 'X' }, null)).toBeNull();
    expect(deviceStart(null, null)).toBeNull();
  });

  it('offers a role the list does not have first, so saving a name keeps an unresolved mark a mark', () => {
    const choices = roleChoices('unresolved', 'editor');
    expect(choices[0]).toEqual({ role: 'unresolved', text: 'unresolved (as detected)', selected: true });
    expect(choices.filter((c) => c.selected)).toHaveLength(1);
    expect(roleChoices('coach', 'rename').find((c) => c.selected)?.text).toBe('Coach boat');
    expect(roleChoices('pin', 'editor')).toHaveLength(22);
  });

  it('saving a coach boat without touching the role keeps "coach" on the override and the track', () => {
    const { ctx, store, pb } = setup();
    pb!.boatTracks = { '77': trackOf('GBR 77', { semanticRole: 'coach' }) } as never;
    const start = deviceStart({ sn: '77' }, pb)!;
    saveDevice(ctx, start, '  ', start.role, 'editor');
    expect(store.get('manualOverrides')).toEqual({ '77': { sailNum: 'GBR 77', semanticRole: 'coach' } });
    expect(pb!.boatTracks['77']).toMatchObject({ semanticRole: 'coach', isMark: false, isRC: false });
    expect(pb!.calls).toEqual(['save', 'recalculate', 'seek 5000']);
  });

  it('saving a new mark role renames and reclassifies the track', () => {
    const { ctx, pb } = setup();
    pb!.boatTracks = { '55': trackOf('GBR 55') } as never;
    saveDevice(ctx, { id: '55', name: 'GBR 55', role: 'competitor' }, ' Gate L ', 'left_gate', 'rename');
    expect(pb!.boatTracks['55']).toMatchObject({ sailNum: 'Gate L', semanticRole: 'left_gate', isMark: true, isRC: false });
  });

  it('hiding a device drops its records, its track and (in the editor) its entry', () => {
    const { ctx, store, pb } = setup();
    pb!.boatTracks = { '55': trackOf('GBR 55') } as never;
    store.set('markPosOverrides', { '55': { lat: 1, lon: 1 }, manual_top: { lat: 2, lon: 2 } });
    store.set('frozenCoursePositions', { '55': { lat: 1, lon: 1 }, rc: { lat: 3, lon: 3 } } as never);
    store.set('fleet', { 'GBR 55': entry('GBR 55', '55'), 'DEN 1': entry('DEN 1', '1') });
    saveDevice(ctx, { id: '55', name: 'GBR 55', role: 'competitor' }, '', 'ignored', 'editor');
    expect(Object.keys(store.get('markPosOverrides')!)).toEqual(['manual_top']);
    expect(Object.keys(store.get('frozenCoursePositions')!)).toEqual(['rc']);
    expect(store.get('manualOverrides')).toEqual({ '55': { sailNum: 'GBR 55', semanticRole: 'ignored', deleted: true } });
    expect(pb!.boatTracks['55']).toBeUndefined();
    expect(Object.keys(store.get('fleet'))).toEqual(['DEN 1']);
  });

  it('the rename dialog stores and rebuilds only for a device with a track, and keeps the fleet entry', () => {
    const { ctx, store, pb } = setup();
    store.set('fleet', { 'GBR 55': entry('GBR 55', '55') });
    saveDevice(ctx, { id: '55', name: 'GBR 55', role: 'competitor' }, '', 'ignored', 'rename');
    expect(store.get('manualOverrides')?.['55']?.semanticRole).toBe('ignored');
    expect(Object.keys(store.get('fleet'))).toEqual(['GBR 55']);
    expect(pb!.calls).toEqual([]);
  });

  it('"Remove Mark" in the edit mode takes it off the map at once; the analysis waits for the finish', () => {
    const { ctx, store, pb, drawn } = setup({ edit: true });
    pb!.boatTracks = { '902': trackOf('Top Mark', { isMark: true, semanticRole: 'top' }) } as never;
    store.set('fleet', { 'Top Mark': entry('Top Mark', '902', { isMark: true }), 'DEN 1': entry('DEN 1', '1') });
    removeDevice(ctx, '902');
    expect(store.get('manualOverrides')).toEqual({ '902': { sailNum: 'Deleted', semanticRole: 'ignored', deleted: true } });
    expect(pb!.boatTracks['902']).toBeUndefined();
    expect(Object.keys(drawn.at(-1)!)).toEqual(['DEN 1']);
    expect(pb!.calls).toEqual(['save']);
    expect(store.get('isCourseVerified')).toBe(false);
  });

  it('"Delete" removes the device under its id and its sail label from tracks and course store, without a rebuild', () => {
    const { ctx, store, pb, cmCalls, drawn } = setup();
    pb!.boatTracks = { '902': trackOf('Top Mark'), 'Top Mark': trackOf('Top Mark') } as never;
    store.set('fleet', { 'Top Mark': entry('Top Mark', '902', { isMark: true }) });
    store.set('markPosOverrides', { '902': { lat: 1, lon: 1 } });
    deleteDevice(ctx, '902');
    expect(store.get('markPosOverrides')).toEqual({});
    expect(store.get('fleet')).toEqual({});
    expect(Object.keys(pb!.boatTracks)).toEqual([]);
    expect(cmCalls).toEqual(['clear 902 2', 'clear Top Mark 2']);
    expect(pb!.calls).toEqual(['save']);
    expect(store.get('manualOverrides')).toBeUndefined();
    expect(drawn).toHaveLength(1);
  });
});

describe('dragging marks', () => {
  it.each([
    [{ semanticRole: 'offset2', sail: 'Pin end' }, 'offset2'],
    [{ semanticRole: '', sail: 'Pin end' }, 'pin'],
    [{ semanticRole: '', sail: 'Boat', isRC: true }, 'rc'],
    [{ semanticRole: '', sail: 'Top Mark' }, 'top'],
    [{ semanticRole: '', sail: 'Offset 1' }, 'offset'],
    [{ semanticRole: '', sail: 'North Left Gate' }, 'left_gate'],
    [{ semanticRole: '', sail: 'Right Gate 2' }, 'right_gate'],
    [{ semanticRole: '', sail: 'Buoy' }, ''],
  ])('stores %o under the role %s', (e, role) => expect(dragRole(e as never)).toBe(role));

  it('stores each step in the course store, moves the entry and its namesake and redraws; the release defers', () => {
    const { ctx, store, cmCalls, drawn, pb } = setup({ edit: true });
    const fleet: Fleet = {
      '902': entry('Top Mark', '902', { isMark: true, semanticRole: '' }),
      'Top Mark': entry('Top Mark', '902', { isMark: true, semanticRole: '' }),
    };
    store.set('fleet', fleet);
    dragMove(ctx, '902', { lat: 55.95, lon: 12.61 });
    expect(cmCalls).toEqual(['position 902 55.95 12.61 top Top Mark 2', 'save 2']);
    expect([fleet['902'].lat, fleet['Top Mark'].lon]).toEqual([55.95, 12.61]);
    expect(drawn).toEqual([fleet]);
    dragEnd(ctx, '902', { lat: 55.95, lon: 12.61 });
    expect(pb!.calls).toEqual([]);
    expect(store.get('isCourseVerified')).toBe(false);
  });

  it('moves the drop record of a hand-placed mark with it on release', () => {
    const { ctx, store } = setup({ edit: true });
    store.set('markPosOverrides', { manual_pin: { lat: 1, lon: 1, label: 'Pin end', semanticRole: 'pin' } });
    dragEnd(ctx, 'manual_pin', { lat: 2, lon: 3 });
    expect(store.get('markPosOverrides')).toEqual({ manual_pin: { lat: 2, lon: 3, label: 'Pin end', semanticRole: 'pin' } });
  });
});

describe('edit mode', () => {
  it('finishing saves the record, waits for the rebuild, seeks back, redraws and verifies', async () => {
    const { ctx, store, pb, cmCalls, drawn } = setup();
    await finishEditing(ctx);
    expect(cmCalls).toEqual(['save 2']);
    expect(pb!.calls).toEqual(['recalculate', 'seek 5000']);
    expect(drawn).toHaveLength(1);
    expect(store.get('isCourseVerified')).toBe(true);
    expect(store.get('loadingMessage')).toBe(EDIT_DONE_MESSAGE);
  });

  it('a failed rebuild leaves the course unverified and says so', async () => {
    const { ctx, store } = setup();
    (ctx.playback as { recalculateCourse: () => Promise<void> }).recalculateCourse = () => Promise.reject(new Error('gone'));
    store.set('isCourseVerified', false);
    await finishEditing(ctx);
    expect(store.get('isCourseVerified')).toBe(false);
    expect(store.get('loadingMessage')).toBe(EDIT_FAILED_MESSAGE);
    expect(console.error).toHaveBeenCalledWith('Course recalculation failed:', expect.any(Error));
  });

  it('the edit button flips the mode; only a change of mode acts', async () => {
    const pb = fakePlayback();
    const { panel, store } = fakePanel(pb);
    const cmCalls: string[] = [];
    const ctx: EditContext = { store, playback: pb, courseStore: () => recordingCourseStore(cmCalls), redraw: () => {} };
    const [edit, save, reset] = editButtons(panel, ctx);
    store.set('isCourseVerified', true);
    edit.click();
    expect(store.get('isMarkEditMode')).toBe(true);
    expect(edit.textContent).toBe('✅ Finish Editing');
    expect(store.get('isCourseVerified')).toBe(false);
    expect(store.get('loadingMessage')).toBe(EDIT_MODE_ON_MESSAGE);
    store.set('isMarkEditMode', true);
    edit.click();
    await new Promise((r) => setTimeout(r, 0));
    expect(edit.textContent).toBe('✏️ Edit Course');
    expect(pb.calls).toEqual(['recalculate', 'seek 5000']);
    expect(store.get('isCourseVerified')).toBe(true);
    store.set('isMarkEditMode', false);
    expect(pb.calls).toHaveLength(2);

    vi.useFakeTimers();
    save.click();
    expect(save.textContent).toBe('💾 Saved!');
    vi.advanceTimersByTime(2000);
    expect(save.textContent).toBe('💾 Save Course');
    vi.useRealTimers();
    reset.click();
    expect(cmCalls.at(-1)).toBe('reset 0');
    expect(pb.calls.slice(2)).toEqual(['save', 'reset']);
    expect(store.get('loadingMessage')).toBe('🔄 All mark positions reset to raw DoroZuded coordinates.');
  });
});

describe('editButtons "💾 Save Course" with the real playback service', () => {
  it('says saved only when storage took the bundle, and tells the user once when storage is full', () => {
    const h = harness();
    h.service.currentEventId = 'evA';
    h.store.set('races', [{ race_number: 1, start_number: 1, begin: 0, start: 1, end: 2 }]);
    const { panel } = fakePanel(h.service);
    const ctx: EditContext = { store: h.store, playback: h.service, courseStore: () => recordingCourseStore([]), redraw: () => {} };
    const [, save] = editButtons(panel, ctx);
    h.store.set('markPosOverrides', { manual_top: { lat: 55.9, lon: 12.6, label: 'Top', semanticRole: 'top' } });

    h.storage.failWrites = true;
    save.click();
    expect(h.storage.data.size).toBe(0);
    expect(h.store.get('loadingMessage')).toBe(NOT_SAVED_MESSAGE);
    expect(save.textContent).toBe('⚠️ Not saved!');
    expect(h.alerts).toEqual([expect.stringContaining('could not be saved')]);
    save.click();
    expect(h.alerts).toHaveLength(1);

    h.storage.failWrites = false;
    save.click();
    expect(JSON.parse(h.storage.data.get('ostrand_overrides_evA_Race1')!).markPosOverrides.manual_top.label).toBe('Top');
    expect(h.store.get('loadingMessage')).toBe('💾 Course mark adjustments saved to permanent browser storage.');
    expect(save.textContent).toBe('💾 Saved!');
  });
});
