// Per event, what the user and the analysis established about the course: mark and committee-boat positions per
// race ("verified" when placed or confirmed by hand, "auto" when anchored by the analysis) and each tracker's role
// across the event. Kept in local storage so a course set up once is found again; every storage trouble reads as
// "no record" and a failed write is ignored.
import { store } from './state-store';
import { normaliseDivision } from './telemetry';
import { warnOnce } from './log';

export interface CoursePosition {
  /** Degrees. */
  lat: number;
  lon: number;
  /** A mark role ("pin", "rc", "top", ...) or null. */
  role: string | null;
  /** The label shown for it; the role when none was set. */
  sail: string | null;
}

export type CourseSource = 'auto' | 'verified';

export interface CourseRecord {
  /** Position key (device id, manual_ key, or a role name as an alias) -> position. */
  positions: Record<string, CoursePosition>;
  source: CourseSource;
}

export interface RoleEntry {
  role: string;
  sail: string;
}

/** Device id -> role, for every race and division of the event. */
export type RoleMap = Record<string, RoleEntry>;

/** The race a method works on: the given index as it is (0 and null included), else the current race. */
export type RaceIndex = number | null;

/** What the course store reads from outside: the storage and the state's division (read when a key is built). */
export interface CourseStoreDeps {
  storage(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'key' | 'length'> | null | undefined;
  division(): string | null | undefined;
}

const platformDeps: CourseStoreDeps = {
  storage: () => globalThis.localStorage,
  division: () => store.get('division'),
};

export const ROLES_KEY_PREFIX = 'ostrand_roles_';
export const COURSE_KEY_PREFIX = 'ostrand_course_';

const hasOwn = (o: object, k: string): boolean => Object.prototype.hasOwnProperty.call(o, k);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export class CourseManager {
  eventId: string;
  currentRaceIndex: RaceIndex = 0;
  /** Records read or written in this page's life; null marks a race read and found without one. */
  readonly courses = new Map<RaceIndex, CourseRecord | null>();
  /** The event's role map once read. */
  roles: RoleMap | null = null;
  /** Set by `load`: the race whose record came from the key written before divisions were separated. */
  _adoptedLegacy: RaceIndex = null;

  constructor(
    eventId = '',
    private readonly deps: CourseStoreDeps = platformDeps,
  ) {
    this.eventId = eventId;
  }

  // --- storage, every access guarded ---

  private read(key: string): unknown {
    try {
      const text = this.deps.storage()?.getItem(key);
      return text == null ? undefined : JSON.parse(text);
    } catch (err) {
      warnOnce(`course-store.read:${key}`, `Course store: the stored ${key} could not be read and is taken as absent`, err);
      return undefined;
    }
  }

  private write(key: string, value: unknown): void {
    try {
      this.deps.storage()?.setItem(key, JSON.stringify(value));
    } catch (err) {
      // Storage full or refused: the in-memory state stands.
      warnOnce(`course-store.write:${key}`, `Course store: ${key} could not be saved, it lasts for this page only`, err);
    }
  }

  private remove(key: string): void {
    try {
      this.deps.storage()?.removeItem(key);
    } catch (err) {
      // ignored like a failed write
      warnOnce(`course-store.remove:${key}`, `Course store: ${key} could not be removed from storage`, err);
    }
  }

  private storedKeys(): string[] {
    const keys: string[] = [];
    try {
      const s = this.deps.storage();
      if (!s) return keys;
      for (let i = 0; i < s.length; i++) {
        const k = s.key(i);
        if (k !== null) keys.push(k);
      }
    } catch (err) {
      // whatever was listed before the failure
      warnOnce('course-store.keys', 'Course store: listing the stored keys failed part way', err);
    }
    return keys;
  }

  // --- keys ---

  /** "_" and the normalised division of the state, or empty when there is none. */
  divisionSuffix(): string {
    const d = normaliseDivision(this.deps.division());
    return d ? `_${d}` : '';
  }

  private race(raceIndex: RaceIndex | undefined): RaceIndex {
    return raceIndex === undefined ? this.currentRaceIndex : raceIndex;
  }

  private rolesKey(): string {
    return `${ROLES_KEY_PREFIX}${this.eventId}`;
  }

  private legacyKey(raceIndex: RaceIndex): string {
    return `${COURSE_KEY_PREFIX}${this.eventId}_Race${raceIndex}`;
  }

  /** The storage key of a race's record under the current division. */
  courseKey(raceIndex?: RaceIndex): string {
    return this.legacyKey(this.race(raceIndex)) + this.divisionSuffix();
  }

  // --- event and race ---

  /** Another event: its role map and race records are read afresh (nothing of the previous event is kept). */
  setEventId(eventId: string): this {
    if (eventId !== this.eventId) {
      this.roles = null;
      this.courses.clear();
      this._adoptedLegacy = null;
    }
    this.eventId = eventId;
    return this;
  }

  setRaceIndex(index: RaceIndex): this {
    this.currentRaceIndex = index;
    return this;
  }

  // --- roles ---

  loadRoles(): RoleMap {
    if (!this.roles) {
      const stored = this.read(this.rolesKey());
      this.roles = isRecord(stored) ? (stored as RoleMap) : {};
    }
    return this.roles;
  }

  saveRoles(): this {
    this.write(this.rolesKey(), this.loadRoles());
    return this;
  }

  setRole(deviceId: string | number | null | undefined, role: string | null | undefined, sail?: string | null): this {
    if (deviceId === null || deviceId === undefined || deviceId === '' || !role) return this;
    this.loadRoles()[String(deviceId)] = { role, sail: sail || role };
    return this.saveRoles();
  }

  getRole(deviceId: string | number): string | null {
    const roles = this.loadRoles();
    const id = String(deviceId);
    return hasOwn(roles, id) ? (roles[id].role ?? null) : null;
  }

  getRoles(): RoleMap {
    return { ...this.loadRoles() };
  }

  /** Removes `role` from the device's position in every stored record of this event (all races and divisions). */
  clearRoleFromAllRaces(deviceId: string | number, role: string): this {
    const id = String(deviceId);
    const clear = (rec: unknown): boolean => {
      if (!isRecord(rec) || !isRecord(rec.positions) || !hasOwn(rec.positions, id)) return false;
      const p = rec.positions[id] as Partial<CoursePosition> | null;
      if (!p || p.role !== role) return false;
      delete p.role;
      return true;
    };
    // "_Race" ends the id: events whose ids merely begin with this one are not touched.
    const prefix = `${COURSE_KEY_PREFIX}${this.eventId}_Race`;
    for (const key of this.storedKeys()) {
      if (!key.startsWith(prefix)) continue;
      const rec = this.read(key);
      if (clear(rec)) this.write(key, rec);
    }
    for (const rec of this.courses.values()) clear(rec);
    return this;
  }

  // --- race records ---

  load(raceIndex?: RaceIndex): this {
    const i = this.race(raceIndex);
    this._adoptedLegacy = null;
    let rec = this.read(this.courseKey(i));
    if (!isRecord(rec) && this.divisionSuffix() !== '') {
      rec = this.read(this.legacyKey(i));
      if (isRecord(rec)) this._adoptedLegacy = i;
    }
    if (isRecord(rec)) {
      if (!rec.source) rec.source = 'auto';
      this.courses.set(i, rec as unknown as CourseRecord);
    } else {
      this.courses.set(i, null);
    }
    return this;
  }

  save(raceIndex?: RaceIndex): this {
    const i = this.race(raceIndex);
    const rec = this.courses.get(i);
    if (rec) this.write(this.courseKey(i), rec);
    return this;
  }

  setCourse(raceIndex: RaceIndex | undefined, positions: Record<string, CoursePosition>, source: CourseSource = 'auto'): this {
    const i = this.race(raceIndex);
    this.courses.set(i, { positions, source });
    return this.save(i);
  }

  markVerified(raceIndex?: RaceIndex): this {
    const i = this.race(raceIndex);
    const rec = this.courses.get(i);
    if (rec) rec.source = 'verified';
    else this.courses.set(i, { positions: {}, source: 'verified' });
    return this.save(i);
  }

  isVerified(raceIndex?: RaceIndex): boolean {
    return this.courses.get(this.race(raceIndex))?.source === 'verified';
  }

  getSource(raceIndex?: RaceIndex): CourseSource | null {
    const rec = this.courses.get(this.race(raceIndex));
    return rec ? rec.source || 'auto' : null;
  }

  getCourse(raceIndex?: RaceIndex): CourseRecord | null {
    return this.courses.get(this.race(raceIndex)) ?? null;
  }

  getPosition(key: string, raceIndex?: RaceIndex): CoursePosition | null {
    const positions = this.getCourse(raceIndex)?.positions;
    return positions && hasOwn(positions, key) ? positions[key] : null;
  }

  /**
   * The position of a role: stored under the role name itself, else the first position (in key order) with that
   * role, else (as a copy given the role) the position of the first device whose role-map entry has it.
   */
  getPositionByRole(role: string, raceIndex?: RaceIndex): CoursePosition | null {
    const positions = this.getCourse(raceIndex)?.positions;
    if (!positions) return null;
    if (hasOwn(positions, role)) return positions[role];
    for (const key of Object.keys(positions)) {
      if (positions[key]?.role === role) return positions[key];
    }
    const roles = this.loadRoles();
    for (const id of Object.keys(roles)) {
      if (roles[id]?.role !== role || !hasOwn(positions, id)) continue;
      const p = positions[id];
      return { ...p, role, sail: roles[id].sail ? roles[id].sail : p.sail };
    }
    return null;
  }

  /** The start line: the committee boat (role "rc", else a "coach" boat standing in) and the pin. */
  getStartLine(raceIndex?: RaceIndex): { rc: CoursePosition | null; pin: CoursePosition | null } {
    return {
      rc: this.getPositionByRole('rc', raceIndex) ?? this.getPositionByRole('coach', raceIndex),
      pin: this.getPositionByRole('pin', raceIndex),
    };
  }

  /** A position placed by hand: the whole record becomes "verified". */
  setPosition(
    key: string,
    lat: number,
    lon: number,
    role?: string | null,
    sail?: string | null,
    raceIndex?: RaceIndex,
  ): this {
    const i = this.race(raceIndex);
    let rec = this.courses.get(i);
    if (!rec) {
      rec = { positions: {}, source: 'verified' };
      this.courses.set(i, rec);
    } else {
      rec.source = 'verified';
      if (!isRecord(rec.positions)) rec.positions = {};
    }
    rec.positions[key] = { lat, lon, role: role ?? null, sail: sail || role || null };
    this.save(i);
    if (role) this.setRole(key, role, sail);
    return this;
  }

  /** Removes the position (and its role alias) and the key's role; true when anything was removed. */
  clearPosition(key: string, raceIndex?: RaceIndex): boolean {
    const i = this.race(raceIndex);
    let removed = false;
    const positions = this.courses.get(i)?.positions;
    if (positions && hasOwn(positions, key)) {
      const role = positions[key]?.role;
      delete positions[key];
      if (role && hasOwn(positions, role)) delete positions[role];
      removed = true;
      this.save(i);
    }
    const roles = this.loadRoles();
    if (hasOwn(roles, key)) {
      delete roles[key];
      this.saveRoles();
      removed = true;
    }
    return removed;
  }

  /** The record's position map itself (not a copy), or null. */
  getAllPositions(raceIndex?: RaceIndex): Record<string, CoursePosition> | null {
    return this.getCourse(raceIndex)?.positions ?? null;
  }

  hasCourse(raceIndex?: RaceIndex): boolean {
    return !!this.courses.get(this.race(raceIndex));
  }

  /** Forgets the race's record, in memory and in storage (its legacy key included). */
  reset(raceIndex?: RaceIndex): this {
    const i = this.race(raceIndex);
    this.remove(this.courseKey(i));
    this.remove(this.legacyKey(i));
    this.courses.delete(i);
    return this;
  }

  /**
   * The event cache's reset: removes every stored course record, of any event, that is not "verified", and
   * empties this instance's in-memory records.
   */
  purgeUnverified(): this {
    for (const key of this.storedKeys()) {
      if (!key.startsWith(COURSE_KEY_PREFIX)) continue;
      const rec = this.read(key);
      if (!isRecord(rec) || rec.source !== 'verified') this.remove(key);
    }
    this.courses.clear();
    this._adoptedLegacy = null;
    return this;
  }
}

let current: CourseManager | null = null;

/**
 * The page's one course store. A new, empty one when there is none yet or when a non-empty id names another
 * event; an empty or missing id returns the current one.
 */
export function getCourseManager(eventId?: string | null): CourseManager {
  if (!current || (eventId && eventId !== current.eventId)) current = new CourseManager(eventId || '');
  return current;
}
