import { afterEach, describe, expect, it, vi } from 'vitest';
import { CourseManager, getCourseManager, type CoursePosition, type CourseStoreDeps } from './course-store';
import { store } from './state-store';
import { MemoryStorage } from '../playback/test-harness';

/** localStorage in memory, with switches to make it refuse reads or writes. */
/** What the store wrote under `k`, read back as JSON. */
function json(storage: MemoryStorage, k: string) {
  const t = storage.data.get(k);
  return t === undefined ? undefined : JSON.parse(t);
}

function setup(eventId = 'E1', division: string | null = null) {
  const storage = new MemoryStorage();
  const deps: CourseStoreDeps = { storage: () => storage, division: () => division };
  return { storage, cm: new CourseManager(eventId, deps), setDivision: (d: string | null) => (division = d) };
}
const pos = (lat: number, lon: number, role: string | null = null, sail: string | null = role): CoursePosition => ({ lat, lon, role, sail });

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('getCourseManager', () => {
  it('returns the current instance for its own id, an empty id or none, and a fresh one for another id', () => {
    const a = getCourseManager('EV-A');
    expect(getCourseManager('EV-A')).toBe(a);
    expect(getCourseManager('')).toBe(a);
    expect(getCourseManager()).toBe(a);
    a.setCourse(0, { '1': pos(1, 1) });
    const b = getCourseManager('EV-B');
    expect(b).not.toBe(a);
    expect(b.eventId).toBe('EV-B');
    expect(b.hasCourse(0)).toBe(false);
  });

  it('builds keys with the division the state holds at that moment', () => {
    const storage = new MemoryStorage();
    vi.stubGlobal('localStorage', storage);
    const cm = getCourseManager('EV-K');
    store.set('division', 'Open A');
    expect(cm.courseKey(0)).toBe('ostrand_course_EV-K_Race0_open_a');
    store.set('division', null);
    expect(cm.courseKey(0)).toBe('ostrand_course_EV-K_Race0');
    cm.setRole('7', 'pin');
    expect(json(storage, 'ostrand_roles_EV-K')).toEqual({ '7': { role: 'pin', sail: 'pin' } });
  });
});

describe('CourseManager keys and legacy records', () => {
  it('finds a record saved before divisions were separated, and moves it to the division key at the next save', () => {
    const { storage, cm } = setup('E1', 'Open A');
    storage.setItem('ostrand_course_E1_Race0', JSON.stringify({ positions: { '5': pos(55, 12, 'pin') } }));
    cm.load(0);
    expect(cm._adoptedLegacy).toBe(0);
    expect(cm.getSource(0)).toBe('auto');
    expect(cm.getPosition('5', 0)).toMatchObject({ role: 'pin' });
    cm.save(0);
    expect(json(storage, 'ostrand_course_E1_Race0_open_a')).toMatchObject({ source: 'auto' });
    expect(storage.data.has('ostrand_course_E1_Race0')).toBe(true);
    cm.load(0);
    expect(cm._adoptedLegacy).toBeNull();
  });

  it('does not fall back to the legacy key without a division', () => {
    const { storage, cm } = setup('E1', '');
    storage.setItem('ostrand_course_E1_Race1', 'not json');
    cm.load(1);
    expect(cm.hasCourse(1)).toBe(false);
    expect(cm._adoptedLegacy).toBeNull();
  });

  it('uses the current race when none is given, and a given null as it is', () => {
    const { storage, cm } = setup();
    cm.setRaceIndex(3).setCourse(undefined, { a: pos(1, 2) });
    expect(storage.data.has('ostrand_course_E1_Race3')).toBe(true);
    cm.setCourse(null, {});
    expect(storage.data.has('ostrand_course_E1_Racenull')).toBe(true);
    expect(cm.getCourse(3)?.positions).toHaveProperty('a');
  });

  it('reset removes the race\'s key and its legacy key and forgets the record', () => {
    const { storage, cm } = setup('E1', 'Open A');
    storage.setItem('ostrand_course_E1_Race0', '{}');
    cm.setCourse(0, { a: pos(1, 2) });
    cm.reset(0);
    expect([...storage.data.keys()]).toEqual([]);
    expect(cm.hasCourse(0)).toBe(false);
  });
});

describe('CourseManager verified and auto', () => {
  it('setPosition turns a whole auto record verified; only setCourse makes it auto again', () => {
    const { storage, cm } = setup();
    cm.setCourse(0, { '1': pos(1, 1, 'rc') });
    expect(cm.isVerified(0)).toBe(false);
    cm.setPosition('2', 2, 2, 'pin', null, 0);
    expect(cm.getSource(0)).toBe('verified');
    expect(json(storage, 'ostrand_course_E1_Race0')).toMatchObject({ source: 'verified', positions: { '1': {}, '2': { sail: 'pin' } } });
    expect(cm.getRole('2')).toBe('pin');
    cm.setCourse(0, {}, 'auto');
    expect(cm.getSource(0)).toBe('auto');
  });

  it('markVerified creates an empty verified record for a race without one', () => {
    const { cm } = setup();
    cm.markVerified(4);
    expect(cm.getCourse(4)).toEqual({ positions: {}, source: 'verified' });
  });

  it('reads a race never loaded as having no course', () => {
    const { storage, cm } = setup();
    storage.setItem('ostrand_course_E1_Race0', JSON.stringify({ positions: {}, source: 'verified' }));
    expect(cm.hasCourse(0)).toBe(false);
    expect(cm.getSource(0)).toBeNull();
    expect(cm.load(0).isVerified(0)).toBe(true);
  });
});

describe('CourseManager#getPositionByRole and #getStartLine', () => {
  it.each([
    ['a position stored under the role name', { pin: pos(1, 1, 'pin', 'alias'), '9': pos(2, 2, 'pin') }, {}, { sail: 'alias' }],
    ['else the first position with that role, in key order', { '20': pos(3, 3, 'pin', 'twenty'), '3': pos(2, 2, 'pin', 'three') }, {}, { sail: 'three' }],
    ['else a device the role map names, as a copy with the role and its sail', { '42': pos(4, 4, null, 'old') }, { '42': { role: 'pin', sail: 'PIN 42' } }, { lat: 4, role: 'pin', sail: 'PIN 42' }],
  ])('finds %s', (_name, positions, roles, want) => {
    const { storage, cm } = setup();
    storage.setItem('ostrand_roles_E1', JSON.stringify(roles));
    cm.setCourse(0, positions as Record<string, CoursePosition>);
    expect(cm.getPositionByRole('pin', 0)).toMatchObject(want);
    if (Object.keys(roles).length) expect(cm.getPosition('42', 0)?.role).toBeNull();
  });

  it('answers null without a record or a match, and ignores inherited names', () => {
    const { cm } = setup();
    expect(cm.getPositionByRole('pin', 0)).toBeNull();
    cm.setCourse(0, { '1': pos(1, 1, 'rc') });
    expect(cm.getPositionByRole('pin', 0)).toBeNull();
    expect(cm.getPositionByRole('constructor', 0)).toBeNull();
    expect(cm.getPosition('toString', 0)).toBeNull();
  });

  it('lets a coach boat stand in for a missing committee boat', () => {
    const { cm } = setup();
    cm.setCourse(0, { '1': pos(1, 1, 'coach'), '2': pos(2, 2, 'pin') });
    expect(cm.getStartLine(0)).toEqual({ rc: pos(1, 1, 'coach'), pin: pos(2, 2, 'pin') });
    cm.setCourse(0, {});
    expect(cm.getStartLine(0)).toEqual({ rc: null, pin: null });
  });
});

describe('CourseManager roles', () => {
  it('setRole ignores an empty device id or role and defaults the sail to the role', () => {
    const { storage, cm } = setup();
    cm.setRole('1', '').setRole('', 'pin').setRole(null, 'pin');
    expect(cm.getRoles()).toEqual({});
    expect(storage.data.size).toBe(0);
    cm.setRole(12, 'top');
    expect(cm.getRoles()).toEqual({ '12': { role: 'top', sail: 'top' } });
  });

  it('reads a malformed role map as empty', () => {
    const { storage, cm } = setup();
    storage.setItem('ostrand_roles_E1', '[1,2');
    expect(cm.loadRoles()).toEqual({});
  });

  it('clearPosition removes the role alias and the role-map entry', () => {
    const { cm } = setup();
    cm.setPosition('7', 1, 1, 'top', 'Top', 0);
    cm.getCourse(0)!.positions.top = pos(1, 1, 'top');
    expect(cm.clearPosition('7', 0)).toBe(true);
    expect(cm.getAllPositions(0)).toEqual({});
    expect(cm.getRole('7')).toBeNull();
    expect(cm.clearPosition('7', 0)).toBe(false);
  });

  it('clearRoleFromAllRaces clears the role in every race and division of this event only', () => {
    const { storage, cm } = setup('E1', 'Open A');
    const rec = (role: string) => JSON.stringify({ positions: { '5': pos(1, 1, role) }, source: 'auto' });
    storage.setItem('ostrand_course_E1_Race0_open_a', rec('pin'));
    storage.setItem('ostrand_course_E1_Race1', rec('pin'));
    storage.setItem('ostrand_course_E1_Race2_women', rec('rc'));
    storage.setItem('ostrand_course_E1_x_Race0', rec('pin')); // another event whose id begins "E1_"
    storage.setItem('ostrand_course_E1_Race3', 'broken');
    cm.setCourse(4, { '5': pos(1, 1, 'pin') });
    cm.clearRoleFromAllRaces('5', 'pin');
    expect(json(storage, 'ostrand_course_E1_Race0_open_a').positions['5']).not.toHaveProperty('role');
    expect(json(storage, 'ostrand_course_E1_Race1').positions['5']).not.toHaveProperty('role');
    expect(json(storage, 'ostrand_course_E1_Race2_women').positions['5'].role).toBe('rc');
    expect(json(storage, 'ostrand_course_E1_x_Race0').positions['5'].role).toBe('pin');
    expect(cm.getPosition('5', 4)).not.toHaveProperty('role');
  });
});

describe('CourseManager events and storage trouble', () => {
  it('drops the previous event\'s records when the event id changes', () => {
    const { storage, cm } = setup('E1');
    cm.setCourse(0, { '1': pos(1, 1, 'pin') });
    cm.setEventId('E2');
    expect(cm.hasCourse(0)).toBe(false);
    cm.save(0);
    expect(storage.data.has('ostrand_course_E2_Race0')).toBe(false);
    cm.setEventId('E2').setCourse(0, {});
    cm.setEventId('E2');
    expect(cm.hasCourse(0)).toBe(true);
  });

  it('keeps working in memory when storage refuses reads and writes', () => {
    const { storage, cm } = setup();
    storage.failReads = true;
    storage.failWrites = true;
    expect(() => cm.load(0).setPosition('1', 1, 1, 'pin', null, 0).markVerified(0).reset(1)).not.toThrow();
    expect(cm.getPosition('1', 0)).toMatchObject({ role: 'pin' });
    expect(cm.getRole('1')).toBe('pin');
    expect(() => cm.clearRoleFromAllRaces('1', 'pin').purgeUnverified()).not.toThrow();
  });

  it('purgeUnverified keeps only verified records of any event', () => {
    const { storage, cm } = setup();
    storage.setItem('ostrand_course_E1_Race0', JSON.stringify({ positions: {}, source: 'verified' }));
    storage.setItem('ostrand_course_X_Race0', JSON.stringify({ positions: {}, source: 'auto' }));
    storage.setItem('ostrand_course_Y_Race0', 'broken');
    storage.setItem('ostrand_roles_E1', '{}');
    cm.setCourse(1, {});
    storage.data.delete('ostrand_course_E1_Race1');
    cm.purgeUnverified();
    expect([...storage.data.keys()].sort()).toEqual(['ostrand_course_E1_Race0', 'ostrand_roles_E1']);
    expect(cm.hasCourse(1)).toBe(false);
  });
});
