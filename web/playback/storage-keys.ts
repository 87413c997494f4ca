// Local-storage keys of the playback service: the stored overrides of a race, the session window of a race and the
// race starts of an event, and the sweep that a reset of the event makes through storage.

import { warnOnce } from '../core/log';

/** What the keys are built from: the service's event and division, with the state's values as fallbacks. */
export interface KeyContext {
  currentEventId: string | null | undefined;
  stateEventId: string | null | undefined;
  currentDivision: string | null | undefined;
  stateDivision: string | null | undefined;
  activeRaceIndex: unknown;
  /** The active race's record (only `id`, `raceId` and `name` are read). */
  race?: { id?: unknown; raceId?: unknown; name?: unknown } | null;
  normaliseDivision: (name: string | null | undefined) => string;
}

export const OVERRIDES_KEY_PREFIX = 'ostrand_overrides_';
export const SESSION_KEY_PREFIX = 'ostrand_session_';
export const RACE_STARTS_KEY_PREFIX = 'ostrand_racestarts_';
export const COURSE_KEY_PREFIX = 'ostrand_course_';
export const ROLES_KEY_PREFIX = 'ostrand_roles_';

const UNKNOWN_EVENT = 'unknown_event';

export function eventPart(c: KeyContext): string {
  return c.currentEventId || c.stateEventId || UNKNOWN_EVENT;
}

/** "_" + the normalised division, or empty without a division. */
export function divisionSlug(c: KeyContext): string {
  const norm = c.normaliseDivision(c.currentDivision || c.stateDivision || '');
  return norm ? `_${norm}` : '';
}

const raceIndexOf = (v: unknown): number | null => (typeof v === 'number' && !Number.isNaN(v) ? v : null);

/** "Race" + number from 1, or the race record's own identifier when it has one. */
export function racePart(c: KeyContext): string {
  const index = raceIndexOf(c.activeRaceIndex);
  const numbered = `Race${index === null ? 1 : index + 1}`;
  const r = c.race;
  const ident = r ? [r.id, r.raceId, r.name].find((v) => v !== undefined && v !== null && v !== '') : undefined;
  if (ident === undefined) return numbered;
  if (typeof ident === 'string' && /race/i.test(ident)) return ident.replace(/\s+/g, '');
  return `${numbered}_${String(ident)}`;
}

export function overridesKey(c: KeyContext): string {
  return legacyOverridesKey(c) + divisionSlug(c);
}

/** The overrides key of the time before fleets were stored apart: no division. Read, never written. */
export function legacyOverridesKey(c: KeyContext): string {
  return `${OVERRIDES_KEY_PREFIX}${eventPart(c)}_${racePart(c)}`;
}

/** Session window of the active race; the race index counts from 0 here. */
export function sessionWindowKey(c: KeyContext): string {
  const index = raceIndexOf(c.activeRaceIndex) ?? 0;
  return `${SESSION_KEY_PREFIX}${eventPart(c)}_Race${index}${divisionSlug(c)}`;
}

/** Race starts of the event, for every race and division. */
export function raceStartsKey(c: KeyContext): string {
  return `${RACE_STARTS_KEY_PREFIX}${eventPart(c)}`;
}

// Events built from device session files. Imported sessions are "vkxfleet_" events, so a test for "vkx_" alone
// would never see them.
const DEVICE_SESSION_MARKS = ['vkx_', 'vkxfleet_'];

/** The event id names an event made from device session files. */
export function isDeviceSessionEvent(eventId: string | null | undefined): boolean {
  return typeof eventId === 'string' && DEVICE_SESSION_MARKS.some((m) => eventId.startsWith(m));
}

/** A storage key that belongs to a device-session event. */
export function isDeviceSessionKey(key: string): boolean {
  return DEVICE_SESSION_MARKS.some((m) => key.includes(m));
}

/** The part of local storage the service uses. */
export interface KeyValueStorage {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function isVerifiedCourse(text: string | null): boolean {
  if (text === null) return false;
  try {
    const rec = JSON.parse(text) as { source?: unknown } | null;
    return !!rec && typeof rec === 'object' && rec.source === 'verified';
  } catch (err) {
    warnOnce('storage-keys.verified', 'A stored course record is not JSON and counts as unverified', err);
    return false;
  }
}

/** Keys that a reset with purge removes, across every event: course snapshots that were not confirmed by hand or
 * that belong to device sessions, device-session role maps, every session window and every race start list. */
export function staleKeys(storage: KeyValueStorage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k !== null) keys.push(k);
  }
  return keys.filter((k) => {
    if (k.startsWith(COURSE_KEY_PREFIX)) return isDeviceSessionKey(k) || !isVerifiedCourse(storage.getItem(k));
    if (k.startsWith(ROLES_KEY_PREFIX)) return isDeviceSessionKey(k);
    return k.startsWith(SESSION_KEY_PREFIX) || k.startsWith(RACE_STARTS_KEY_PREFIX);
  });
}
