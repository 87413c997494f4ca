// Repairs of the course by hand on the map: marks dropped at a point, devices renamed, reclassified, removed or
// hidden, marks dragged to where they really were. Each edit is applied at once (the race is rebuilt and the playhead
// kept) or, while the edit mode is on, collected and applied together when editing is finished.
import { getCourseManager } from '../core/course-store';
import type { StateStore } from '../core/state-store';
import type { Fleet, FleetEntry, FrozenPositions, ManualOverride, MarkPosOverride } from '../core/race-records';
import type { MapPanel } from './map-panel';
import { mapReady, playbackOf, type ToolsPlayback } from './map-toolbar';
import { warnOnce } from '../core/log';
import { GO_TEXT } from '../ui/palette';

/** Drop roles in the order both drop dialogs list them; the first is preselected. */
export const DROP_ROLES: readonly { role: string; text: string; key: string; label: string }[] = [
  { role: 'offset', text: 'Top Offset Mark', key: 'manual_offset', label: 'Offset Mark' },
  { role: 'top', text: 'Top Mark', key: 'manual_top', label: 'Top Mark' },
  { role: 'top2', text: 'Top Mark 2 (2nd upwind)', key: 'manual_top2', label: 'Top Mark 2' },
  { role: 'offset2', text: 'Offset Mark 2 (2nd upwind)', key: 'manual_offset2', label: 'Offset Mark 2' },
  { role: 'top3', text: 'Top Mark 3 (3rd upwind)', key: 'manual_top3', label: 'Top Mark 3' },
  { role: 'offset3', text: 'Offset Mark 3 (3rd upwind)', key: 'manual_offset3', label: 'Offset Mark 3' },
  { role: 'left_gate', text: 'Left Gate', key: 'manual_left', label: 'Left Gate' },
  { role: 'right_gate', text: 'Right Gate', key: 'manual_right', label: 'Right Gate' },
  { role: 'pin', text: 'Pin end', key: 'manual_pin', label: 'Pin end' },
  { role: 'rc', text: 'Race Committee (start/finish boat)', key: 'manual_rc', label: 'Race Committee' },
  { role: 'coach', text: 'Coach boat', key: 'manual_coach', label: 'Coach boat' },
  { role: 'repeater', text: 'Repeater station', key: 'manual_repeater', label: 'Repeater station' },
  { role: 'wing', text: 'Mark 2 — Reaching mark (trapezoid)', key: 'manual_wing', label: 'Mark 2' },
  { role: 'wing2', text: 'Mark 2a — Second reaching mark', key: 'manual_wing2', label: 'Mark 2a' },
  { role: 'mark3p', text: 'Mark 3p — Outer-loop gate, port', key: 'manual_mark3p', label: 'Mark 3p' },
  { role: 'mark3s', text: 'Mark 3s — Outer-loop gate, starboard', key: 'manual_mark3s', label: 'Mark 3s' },
  { role: 'mark5', text: 'Mark 5 — Windward finishing mark', key: 'manual_mark5', label: 'Mark 5' },
  { role: 'finish_a', text: 'Finish Line End A', key: 'manual_finish_a', label: 'Finish Line A' },
  { role: 'finish_b', text: 'Finish Line End B', key: 'manual_finish_b', label: 'Finish Line B' },
  { role: 'reference', text: 'Reference mark (display only)', key: 'manual_reference', label: 'Reference' },
];

/** Roles of the device dialogs with their texts in the mark editor and in the rename dialog. */
export const EDITOR_ROLES: readonly { role: string; editor: string; rename: string }[] = [
  { role: 'competitor', editor: '⛵ Competitor Boat', rename: 'Competitor' },
  { role: 'top', editor: '🔴 Top Mark', rename: 'Top Mark' },
  { role: 'offset', editor: '🟠 Top Offset Mark', rename: 'Offset Mark' },
  { role: 'top2', editor: '🔴 Top Mark 2 (2nd upwind)', rename: 'Top Mark 2 (2nd upwind)' },
  { role: 'offset2', editor: '🟠 Offset Mark 2 (2nd upwind)', rename: 'Offset Mark 2 (2nd upwind)' },
  { role: 'top3', editor: '🔴 Top Mark 3 (3rd upwind)', rename: 'Top Mark 3 (3rd upwind)' },
  { role: 'offset3', editor: '🟠 Offset Mark 3 (3rd upwind)', rename: 'Offset Mark 3 (3rd upwind)' },
  { role: 'left_gate', editor: '🟢 Left Gate Buoy', rename: 'Left Gate' },
  { role: 'right_gate', editor: '🟢 Right Gate Buoy', rename: 'Right Gate' },
  { role: 'pin', editor: '🟡 Pin End Buoy', rename: 'Pin end' },
  { role: 'rc', editor: '🚩 Race Committee Vessel', rename: 'Race Committee' },
  { role: 'coach', editor: 'Coach boat', rename: 'Coach boat' },
  { role: 'repeater', editor: '📡 Repeater Station', rename: 'Repeater station' },
  { role: 'wing', editor: '🟣 Mark 2 — Reaching mark (trapezoid)', rename: 'Mark 2 — Reaching mark (trapezoid)' },
  { role: 'wing2', editor: '🟣 Mark 2a — Second reaching mark', rename: 'Mark 2a — Second reaching mark' },
  { role: 'mark3p', editor: '🟣 Mark 3p — Outer-loop gate, port', rename: 'Mark 3p — Outer-loop gate, port' },
  { role: 'mark3s', editor: '🟣 Mark 3s — Outer-loop gate, starboard', rename: 'Mark 3s — Outer-loop gate, starboard' },
  { role: 'mark5', editor: '🟣 Mark 5 — Windward finishing mark', rename: 'Mark 5 — Windward finishing mark' },
  { role: 'finish_a', editor: '🏁 Finish Line End A', rename: 'Finish Line End A' },
  { role: 'finish_b', editor: '🏁 Finish Line End B', rename: 'Finish Line End B' },
  { role: 'reference', editor: '⚪ Reference mark (display only)', rename: 'Reference mark (display only)' },
  { role: 'ignored', editor: '🚫 Ignored (Hide Buoy/Boat)', rename: 'Ignored (Hide)' },
];

/** A device given one of these roles is a mark; "rc" makes it a committee boat; the others make it neither. */
export const MARK_ROLES: ReadonlySet<string> = new Set([
  'reference', 'top', 'offset', 'top2', 'offset2', 'top3', 'offset3', 'left_gate', 'right_gate', 'pin', 'repeater',
  'wing', 'wing2', 'mark3p', 'mark3s', 'mark5', 'finish_a', 'finish_b',
]);

export interface EditPosition {
  lat: number;
  lon?: number;
  lng?: number;
}

/** The course store operations the editing uses. */
export interface EditCourseStore {
  markVerified(raceIndex?: number): unknown;
  setRole(deviceId: string, role: string, sail?: string | null): unknown;
  setPosition(key: string, lat: number, lon: number, role?: string | null, sail?: string | null, raceIndex?: number): unknown;
  save(raceIndex?: number): unknown;
  reset(raceIndex?: number): unknown;
  clearPosition(key: string, raceIndex?: number): boolean;
}

/** What an edit works on: the state, the playback service (or none), the course store and the map's redraw. */
export interface EditContext {
  store: StateStore;
  playback: ToolsPlayback | null;
  courseStore: (eventId: string | null | undefined) => EditCourseStore;
  /** Redraws the map with this fleet (nothing before the map is initialised). */
  redraw: (fleet: Fleet) => void;
}

const own = <T>(map: Record<string, T> | null | undefined, key: string): T | undefined =>
  map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;

export function activeRace(store: StateStore): number {
  const i = store.get('activeRaceIndex');
  return typeof i === 'number' && Number.isFinite(i) ? i : 0;
}

function courseStoreOf(ctx: EditContext): EditCourseStore {
  return ctx.courseStore(ctx.playback?.currentEventId ?? ctx.store.get('eventId'));
}

/** The key of a device's fleet entry: the entry under the device id, else the first whose `sn` or `sail` is the id. */
export function fleetEntryKey(fleet: Fleet | null | undefined, id: string): string | null {
  if (!fleet) return null;
  if (own(fleet, id)) return id;
  for (const key of Object.keys(fleet)) {
    const e = fleet[key];
    if (e && (String(e.sn) === id || String(e.sail) === id)) return key;
  }
  return null;
}

const without = <T>(map: Record<string, T> | null | undefined, key: string): Record<string, T> => {
  const next = { ...(map ?? {}) };
  delete next[key];
  return next;
};

/** A copy of the fleet without the device's entry. */
function fleetWithout(fleet: Fleet, id: string): Fleet {
  const key = fleetEntryKey(fleet, id);
  return key === null ? { ...fleet } : without(fleet, key);
}

const lonOf = (p: EditPosition): number => (typeof p.lon === 'number' ? p.lon : (p.lng as number));

/**
 * Records an edit in the course store and applies it: in the edit mode only to the drawing (the fleet is changed in
 * place and not published), else by rebuilding the race at the playhead.
 */
export function executeOrDeferCourseMath(
  ctx: EditContext,
  id: string,
  position: EditPosition | null,
  label: string | null,
  role: string | null,
): void {
  const { store } = ctx;
  const race = activeRace(store);
  const cm = courseStoreOf(ctx);
  cm.markVerified(race);
  if (role && role !== 'ignored' && !id.startsWith('manual_')) {
    try {
      cm.setRole(id, role, label);
    } catch (err) {
      // The role map is a convenience for later loads; the edit stands without it.
      warnOnce('mark-editing.role', 'Mark edit: the mark role could not be remembered', err);
    }
  }
  if (store.get('isMarkEditMode') === true) {
    const fleet = (store.get('fleet') ?? {}) as Fleet;
    if (position) {
      const key = fleetEntryKey(fleet, id);
      let entry = key === null ? undefined : fleet[key];
      if (!entry) {
        entry = { sn: id, sail: label || id, isMark: true, semanticRole: role || 'mark' } as FleetEntry;
        fleet[id] = entry;
      }
      entry.lat = position.lat;
      entry.lon = lonOf(position);
      if (label) entry.sail = label;
      if (role) entry.semanticRole = role;
    } else if (role === 'ignored') {
      const key = fleetEntryKey(fleet, id);
      if (key !== null) delete fleet[key];
    }
    store.set('isCourseVerified', false);
    ctx.redraw(fleet);
    return;
  }
  const pb = ctx.playback;
  if (!pb) return;
  void pb.recalculateCourse();
  pb.seek(pb.currentTs);
}

/** Drops a mark of a role at a point: one record per role key, a new drop replaces the earlier one. */
export function dropMark(ctx: EditContext, role: string, at: { lat: number; lon: number }): string | null {
  const spec = DROP_ROLES.find((r) => r.role === role);
  if (!spec) return null;
  const record: MarkPosOverride = { lat: at.lat, lon: at.lon, label: spec.label, semanticRole: spec.role };
  ctx.store.set('markPosOverrides', { ...(ctx.store.get('markPosOverrides') ?? {}), [spec.key]: record });
  executeOrDeferCourseMath(ctx, spec.key, { lat: at.lat, lon: at.lon }, spec.label, spec.role);
  return spec.key;
}

/** The start of a device dialog: id, name and role from the track under the id, else from the drawn feature. */
export interface DeviceStart {
  id: string;
  name: string;
  role: string;
}

export interface FeatureProps {
  sn?: unknown;
  id?: unknown;
  sail?: unknown;
  icon?: unknown;
  isCircleMark?: unknown;
  isMark?: unknown;
}

export function deviceStart(props: FeatureProps | null | undefined, playback: ToolsPlayback | null): DeviceStart | null {
  if (!props) return null;
  const raw = props.sn ?? props.id;
  if (raw === null || raw === undefined || raw === '') return null;
  const id = String(raw);
  const track = own(playback?.boatTracks, id);
  const sail = typeof props.sail === 'string' && props.sail ? props.sail : null;
  const name = track?.sailNum || sail || `Boat ${id}`;
  const isMark = track ? track.isMark : props.isCircleMark === true || props.isMark === true;
  const isRC = track ? track.isRC : props.icon === 'rc';
  const role = track?.semanticRole || (isMark ? 'top' : isRC ? 'rc' : 'competitor');
  return { id, name, role };
}

/** The role choice: the editor roles, led by the device's own role when the list does not have it. */
export function roleChoices(current: string, variant: 'editor' | 'rename'): { role: string; text: string; selected: boolean }[] {
  const list = EDITOR_ROLES.map((r) => ({ role: r.role, text: variant === 'editor' ? r.editor : r.rename, selected: r.role === current }));
  // Without this, a mark still "unresolved" would be saved as a competitor by a dialog opened only to rename it.
  if (!list.some((r) => r.selected)) list.unshift({ role: current, text: current ? `${current} (as detected)` : '— (as detected)', selected: true });
  return list;
}

function removeTrack(playback: ToolsPlayback | null, id: string | null | undefined): boolean {
  if (!playback || !id || !own(playback.boatTracks, id)) return false;
  delete playback.boatTracks[id];
  return true;
}

/** "🗑️ Remove Mark" of the mark editor: the device is hidden for good and left out of the analysis. */
export function removeDevice(ctx: EditContext, id: string): void {
  const { store } = ctx;
  store.set('markPosOverrides', without(store.get('markPosOverrides'), id));
  store.set('frozenCoursePositions', without(store.get('frozenCoursePositions'), id) as FrozenPositions);
  store.set('manualOverrides', { ...(store.get('manualOverrides') ?? {}), [id]: { sailNum: 'Deleted', semanticRole: 'ignored', deleted: true } });
  if (removeTrack(ctx.playback, id)) ctx.playback!.saveOverridesToLocalStorage();
  store.set('fleet', fleetWithout(store.get('fleet') ?? {}, id));
  executeOrDeferCourseMath(ctx, id, null, 'Deleted', 'ignored');
}

/** "✓ SAVE" of the mark editor and "Save" of the rename dialog: the device's new name and role. */
export function saveDevice(ctx: EditContext, start: DeviceStart, typedName: string, role: string, variant: 'editor' | 'rename'): void {
  const { store } = ctx;
  const id = start.id;
  const name = typedName.trim() || start.name;
  let record: ManualOverride;
  if (role === 'ignored') {
    store.set('markPosOverrides', without(store.get('markPosOverrides'), id));
    store.set('frozenCoursePositions', without(store.get('frozenCoursePositions'), id) as FrozenPositions);
    record = { sailNum: name, semanticRole: 'ignored', deleted: true };
  } else {
    record = { sailNum: name, semanticRole: role };
  }
  store.set('manualOverrides', { ...(store.get('manualOverrides') ?? {}), [id]: record });
  const pb = ctx.playback;
  const track = own(pb?.boatTracks, id);
  if (pb && track) {
    if (role === 'ignored') {
      delete pb.boatTracks[id];
    } else {
      track.sailNum = name;
      track.semanticRole = role;
      track.isMark = MARK_ROLES.has(role);
      track.isRC = role === 'rc';
    }
    pb.saveOverridesToLocalStorage();
  }
  if (variant === 'editor' && role === 'ignored') store.set('fleet', fleetWithout(store.get('fleet') ?? {}, id));
  if (variant === 'editor' || track) executeOrDeferCourseMath(ctx, id, null, name, role);
}

/** "🗑️ Delete" of the rename dialog: off the map and out of the course store, until telemetry brings it back. */
export function deleteDevice(ctx: EditContext, id: string): void {
  const { store } = ctx;
  store.set('markPosOverrides', without(store.get('markPosOverrides'), id));
  store.set('frozenCoursePositions', without(store.get('frozenCoursePositions'), id) as FrozenPositions);
  const fleet = store.get('fleet') ?? {};
  const key = fleetEntryKey(fleet, id);
  const sail = key === null ? null : String(fleet[key]?.sail ?? '');
  const next = fleetWithout(fleet, id);
  store.set('fleet', next);
  if (ctx.playback) {
    removeTrack(ctx.playback, id);
    if (sail) removeTrack(ctx.playback, sail);
    ctx.playback.saveOverridesToLocalStorage();
  }
  try {
    const cm = courseStoreOf(ctx);
    const race = activeRace(store);
    cm.clearPosition(id, race);
    if (sail) cm.clearPosition(sail, race);
  } catch (err) {
    console.warn('CourseManager delete failed:', err);
  }
  ctx.redraw(next);
}

/** The role a dragged device is stored under: its entry's role, else what its label says. */
export function dragRole(entry: Pick<FleetEntry, 'semanticRole' | 'sail' | 'isRC'> | null | undefined): string {
  if (!entry) return '';
  if (entry.semanticRole) return entry.semanticRole;
  const label = String(entry.sail ?? '');
  if (label === 'Pin end') return 'pin';
  if (entry.isRC) return 'rc';
  if (label === 'Top Mark') return 'top';
  if (label.includes('Offset')) return 'offset';
  if (label.includes('Left Gate')) return 'left_gate';
  if (label.includes('Right Gate')) return 'right_gate';
  return '';
}

/** One step of a drag: the course store takes the position, the entry (and its namesake) moves, the map redraws. */
export function dragMove(ctx: EditContext, id: string, at: { lat: number; lon: number }): void {
  const { store } = ctx;
  const fleet = (store.get('fleet') ?? {}) as Fleet;
  const key = fleetEntryKey(fleet, id);
  const entry = key === null ? undefined : fleet[key];
  const role = dragRole(entry);
  const label = entry?.sail || id;
  const race = activeRace(store);
  const cm = courseStoreOf(ctx);
  cm.setPosition(id, at.lat, at.lon, role, label, race);
  cm.save(race);
  if (entry) {
    entry.lat = at.lat;
    entry.lon = at.lon;
    const namesake = own(fleet, String(entry.sail));
    if (namesake && namesake !== entry) {
      namesake.lat = at.lat;
      namesake.lon = at.lon;
    }
  }
  ctx.redraw(fleet);
}

/**
 * End of a drag. A mark placed by hand takes its position from its drop record, so the record moves with it;
 * the release hands the last dragged position on.
 */
export function dragEnd(ctx: EditContext, id: string, last: { lat: number; lon: number } | null): void {
  const { store } = ctx;
  const drops = store.get('markPosOverrides');
  const dropped = own(drops, id);
  if (dropped && last) store.set('markPosOverrides', { ...drops, [id]: { ...dropped, lat: last.lat, lon: last.lon } });
  executeOrDeferCourseMath(ctx, id, last, null, null);
}

// ---------------------------------------------------------------------------------------------------------------
// The edit mode and the toolbar's edit, save and reset buttons.

export const SAVED_LABEL_MS = 2000;

export const EDIT_MODE_ON_MESSAGE = '✏️ Mark Edit Mode Active — Drag or click marks to edit/delete.';
export const EDIT_DONE_MESSAGE = '✅ Course math recalculated cleanly for this session (Click Save to store to disk).';
export const EDIT_FAILED_MESSAGE = '❌ Course math recalculation failed — please reload the regatta.';
export const NOT_SAVED_MESSAGE = '⚠️ Course marks NOT saved — browser storage refused them (full or off), or no race is loaded.';

/** Finishing the edit mode: the record is saved, the race rebuilt once at the playhead and the course verified. */
export async function finishEditing(ctx: EditContext): Promise<void> {
  const { store } = ctx;
  try {
    courseStoreOf(ctx).save(activeRace(store));
    const pb = ctx.playback;
    if (pb) {
      await pb.recalculateCourse();
      pb.seek(pb.currentTs);
    }
    ctx.redraw(store.get('fleet') ?? {});
    store.set('isCourseVerified', true);
    store.set('loadingMessage', EDIT_DONE_MESSAGE);
  } catch (err) {
    console.error('Course recalculation failed:', err);
    store.set('loadingMessage', EDIT_FAILED_MESSAGE);
  }
}

/** The panel's edit context, with the page's course store unless one is given. */
export function panelEditContext(panel: MapPanel, courseStore?: EditContext['courseStore']): EditContext {
  return {
    store: panel.services.store,
    get playback() {
      return playbackOf(panel);
    },
    courseStore: courseStore ?? ((eventId) => getCourseManager(eventId) as unknown as EditCourseStore),
    redraw: (fleet) => {
      if (mapReady(panel)) panel.updateCourseData(fleet);
    },
  };
}

function styleEditButton(b: HTMLElement, on: boolean): void {
  b.textContent = on ? '✅ Finish Editing' : '✏️ Edit Course';
  b.style.color = on ? '#fecaca' : '#fb923c';
  b.style.background = on ? 'rgba(239,68,68,0.35)' : 'rgba(251,146,60,0.15)';
  b.style.boxShadow = on ? '0 0 10px rgba(239,68,68,0.6)' : '';
}

/** The edit, save and reset buttons of the course toolbar; the edit mode follows the state (and the other window). */
export function editButtons(panel: MapPanel, ctx: EditContext): HTMLElement[] {
  const doc = panel.container.ownerDocument;
  const store = ctx.store;
  const mk = (id: string, text: string, title: string, color: string, background: string): HTMLButtonElement => {
    const b = doc.createElement('button');
    b.type = 'button';
    b.id = id;
    b.className = 'map-tool-btn';
    b.textContent = text;
    b.title = title;
    b.style.color = color;
    b.style.background = background;
    return b;
  };
  const edit = mk('map-toggle-mark-edit-btn', '✏️ Edit Course',
    'Toggle Offline Mark Edit Mode. When on, drag or click marks to edit. Click Finish Editing to auto-apply and calculate.',
    '#fb923c', 'rgba(251,146,60,0.15)');
  let editing = store.get('isMarkEditMode') === true;
  styleEditButton(edit, editing);
  edit.addEventListener('click', () => store.set('isMarkEditMode', !(store.get('isMarkEditMode') === true)));
  panel._subscriptions.push(store.subscribe('isMarkEditMode', (v) => {
    const on = v === true;
    if (on === editing) return; // only a change of mode acts
    editing = on;
    styleEditButton(edit, on);
    if (on) {
      store.set('isCourseVerified', false);
      store.set('loadingMessage', EDIT_MODE_ON_MESSAGE);
    } else {
      void finishEditing(ctx);
    }
  }));

  const saveText = '💾 Save Course';
  const save = mk('map-save-overrides-btn', saveText, 'Save your customized mark positions and roles permanently for this race',
    '#38bdf8', 'rgba(56,189,248,0.15)');
  save.addEventListener('click', () => {
    // Without a race there is nothing to save; a refused write was told to the user by the service.
    const saved = ctx.playback?.saveOverridesToLocalStorage() ?? false;
    store.set('loadingMessage', saved ? '💾 Course mark adjustments saved to permanent browser storage.' : NOT_SAVED_MESSAGE);
    save.textContent = saved ? '💾 Saved!' : '⚠️ Not saved!';
    save.style.background = saved ? 'rgba(16,185,129,0.4)' : 'rgba(239,68,68,0.4)';
    setTimeout(() => {
      save.textContent = saveText;
      save.style.background = 'rgba(56,189,248,0.15)';
    }, SAVED_LABEL_MS);
  });

  const reset = mk('map-reset-overrides-btn', '🔄 Reset Course',
    'Reset all dragged buoys and manual overrides back to original raw DoroZuded coordinates', GO_TEXT, 'rgba(16,185,129,0.15)');
  reset.addEventListener('click', () => {
    courseStoreOf(ctx).reset(activeRace(store));
    ctx.playback?.resetOverrides();
    store.set('loadingMessage', '🔄 All mark positions reset to raw DoroZuded coordinates.');
  });
  return [edit, save, reset];
}
