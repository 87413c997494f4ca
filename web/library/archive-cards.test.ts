import { describe, expect, it } from 'vitest';
import {
  dedupeCards,
  durationText,
  firstPosition,
  formatCardDate,
  isArchiveData,
  isScannableName,
  makeArchiveCard,
  tileAt,
  tileUrl,
  titleFromFileName,
} from './archive-cards';

const file = (name: string, path = '', lastModified = Date.UTC(2026, 5, 28, 12, 0)) => ({ name, webkitRelativePath: path, lastModified });
const MIN = 60000;
const T0 = Date.UTC(2026, 5, 28, 10, 0);
const boat = (lat: number, lon: number, extra: Record<string, unknown> = {}) => ({ waypoints: [{ ts: T0, lat, lon }], ...extra });

describe('which files count', () => {
  it.each([
    ['race.json', true],
    ['._race.json', false],
    ['race.JSON', false],
    ['race.json.bak', false],
  ])('name %s: %s', (name, ok) => {
    expect(isScannableName(name)).toBe(ok);
  });

  it.each([
    ['meta with an event id', { meta: { eventId: 'E1' } }, true],
    ['metadata with a regatta', { metadata: { regatta: 'Cup' } }, true],
    ['meta with an empty id and no regatta', { meta: { eventId: '' } }, false],
    ['boat analysis', { boatAnalysis: { '1': {} } }, true],
    ['an empty boat analysis', { boatAnalysis: {} }, false],
    ['all races', { allRaces: [{}] }, true],
    ['sessions', { sessions: [{}] }, true],
    ['boats', { boats: [{}] }, true],
    ['a tracker session (points only)', { points: [{ lat: 1, lon: 2, timestamp: 'x' }] }, false],
    ['a list', [{ meta: { eventId: 'E' } }], false],
    ['a number', 42, false],
  ])('%s: %s', (_name, data, ok) => {
    expect(isArchiveData(data)).toBe(ok);
  });
});

describe('titles', () => {
  it.each([
    ['my_regatta_FULL.json', 'my regatta'],
    ['Knarr_Cup_all_races.json', 'Knarr Cup'],
    ['Spring__Cup_copy-2.json', 'Spring Cup'],
    ['race_1.json', 'race 1'],
    ['Race12.json', ''],
    ['cup_RACE3_FULL.json', 'cup'],
  ])('%s -> %j', (name, title) => {
    expect(titleFromFileName(name)).toBe(title);
  });

  it.each([
    ['the meta block', { meta: { eventId: 'E1', eventName: 'Named' } }, 'x.json', 'Named'],
    ['the racing summary', { boats: [{}], racingSummary: { event: { name: 'Summary Event' } } }, 'x.json', 'Summary Event'],
    ['the course', { boats: [{}], course: { name: 'Course Name' } }, 'x.json', 'Course Name'],
    ['the file name', { boats: [{}] }, 'my_regatta_FULL.json', 'my regatta'],
    ['the id when the name leaves too little', { meta: { eventId: 'abcdefghijkl' } }, 'Race7.json', 'Regatta Archive (abcdefgh)'],
    ['a known event, over the meta block', { meta: { eventId: 'p8yJBYsLZiHp9pGq2H0A', eventName: 'Mine', location: 'Here' } }, 'x.json', 'Dragon Europeans 2026'],
  ])('from %s', (_name, data, name, title) => {
    expect(makeArchiveCard(file(name), data).title).toBe(title);
  });

  // Hostile meta blocks: names that are no text are left out, never shown as "[object Object]".
  it.each([
    ['an object-valued event name', { meta: { eventId: 'E1', eventName: { en: 'Cup' }, regatta: 'Regatta Name' } }, 'Regatta Name', 'E1'],
    ['a list as event name and an object as id', { meta: { eventId: { id: 1 }, eventName: ['A'] }, boats: [{}] }, 'my regatta', 'my_regatta_FULL'],
    ['a number as event name', { meta: { eventId: 'E1', eventName: 2026 } }, '2026', 'E1'],
  ])('%s', (_name, data, title, eventId) => {
    const card = makeArchiveCard(file('my_regatta_FULL.json'), data);
    expect([card.title, card.eventId]).toEqual([title, eventId]);
    expect(card.location).not.toContain('[object');
  });
});

describe('places and thumbnails', () => {
  it.each([
    ['a boat inside a venue box, over a known event location', { meta: { eventId: '4uDSrlma7j977SMhV7mi' }, boatAnalysis: { '7': boat(55.75, 12.5) } }, 'Skovshoved, Denmark'],
    ['a box edge', { boats: [boat(55.82, 12.45)] }, 'Rungsted, Denmark'],
    ['no box', { boats: [boat(54.5, 11.2)] }, '54.50°N, 11.20°E'],
    ['the south and west', { boats: [boat(-33.86, -70.1)] }, '-33.86°N, -70.10°E'],
    ['a course mark', { boats: [{ waypoints: [] }], course: { marks: [{ latitude: 54.1, longitude: 11.1 }] } }, '54.10°N, 11.10°E'],
    ['a telemetry row', { boats: [{}], rawTelemetry: { fields: ['ts', 'latitude', 'longitude'], rows: [[1, 54.2, 11.3]] } }, '54.20°N, 11.30°E'],
    ['no position, a meta location', { meta: { eventId: 'E', location: 'Harbour' } }, 'Harbour'],
    ['nothing at all', { boats: [{}] }, 'GPS Track Archive'],
    ['a position past the pole only', { boats: [boat(214.7, 12.6)] }, 'GPS Track Archive'],
    ['an object as location', { meta: { eventId: 'E', location: { city: 'x' } } }, 'GPS Track Archive'],
  ])('%s -> %s', (_name, data, location) => {
    expect(makeArchiveCard(file('x.json'), data).location).toBe(location);
  });

  it('takes the first boat in the map order that has fixes, or a track', () => {
    expect(firstPosition({ boatAnalysis: { b: { waypoints: [] }, '2': boat(1, 2), '10': boat(3, 4) } })).toEqual({ lat: 1, lon: 2 });
    expect(firstPosition({ boats: [{ track: [{ lat: 5, lon: 6 }] }] })).toEqual({ lat: 5, lon: 6 });
    expect(firstPosition({ allRaces: [{ boatAnalysis: { '1': boat(7, 8) } }] })).toEqual({ lat: 7, lon: 8 });
  });

  it.each([
    [55.7, 12.6, { x: 4382, y: 2563 }],
    [0, 0, { x: 4096, y: 4096 }],
    [-33.86, 151.21, { x: 7536, y: 4915 }],
  ])('the zoom-13 tile of %s, %s', (lat, lon, tile) => {
    expect(tileAt(lat, lon)).toEqual({ z: 13, ...tile });
  });

  it('addresses the tile on the imagery service', () => {
    expect(tileUrl(55.7, 12.6, 'http://tiles.test')).toBe('http://tiles.test/ArcGIS/rest/services/World_Imagery/MapServer/tile/13/2563/4382');
    expect(makeArchiveCard(file('x.json'), { boats: [{}] }).mapUrl).toBeNull();
  });
});

describe('dates', () => {
  it.each([
    ['2026-06-28', 'Sun, Jun 28, 2026'],
    ['2026-06-28T23:30:00', 'Sun, Jun 28, 2026'],
    ['nonsense', '-'],
    ['', '-'],
    [null, '-'],
  ])('%j -> %s', (value, shown) => {
    expect(formatCardDate(value)).toBe(shown);
  });

  it('keeps the calendar day of a date-only text west of Greenwich', () => {
    const tz = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      expect(new Date('2026-06-28').getDate()).toBe(27);
      expect(formatCardDate('2026-06-28')).toBe('Sun, Jun 28, 2026');
    } finally {
      if (tz === undefined) delete process.env.TZ;
      else process.env.TZ = tz;
    }
  });

  it('shows a time in ms with the local time of day', () => {
    const t = new Date(2026, 5, 28, 14, 5).getTime();
    expect(formatCardDate(t)).toBe('Sun, Jun 28, 2026 @ 14:05');
  });

  it('takes the first present source, down to the file time', () => {
    const local = new Date(2026, 0, 2, 9, 7).getTime();
    expect(makeArchiveCard(file('x.json', '', local), { boats: [{}] }).date).toBe('Fri, Jan 2, 2026 @ 09:07');
    expect(makeArchiveCard(file('x.json', '', local), { boats: [{}], meta: { date: '2025-12-24' }, raceInfo: { gunTs: local } }).date).toBe('Wed, Dec 24, 2025');
    expect(makeArchiveCard(file('x.json', '', local), { boats: [{}], allRaces: [{ raceInfo: { gunTs: new Date(2026, 2, 3, 11, 0).getTime() } }] }).date).toBe('Tue, Mar 3, 2026 @ 11:00');
  });
});

describe('durations and counts', () => {
  const race = (min: number) => ({ start: T0, end: T0 + min * MIN });
  it.each([
    ['races of 65, 600, 45 and 120 minutes', { races: [race(65), race(600), race(45), race(120)] }, 'R1: 1h5m | R3: 45m | R4: 2h'],
    ['the summary races', { racingSummary: { races: [race(30)] } }, 'R1: 30m'],
    ['all races by gun and time range', { allRaces: [{ raceInfo: { gunTs: T0 }, timeRange: { min: T0 - 3 * MIN, max: T0 + 61 * MIN } }, { timeRange: { min: T0, max: T0 + 10 * MIN } }] }, 'R1: 1h1m | R2: 10m'],
    ['a race without an end', { races: [{ start: T0, end: null }], timeRange: { min: T0, max: T0 + 95 * MIN } }, '1h 35m'],
    ['only a short time range', { timeRange: { min: T0, max: T0 + 42 * MIN } }, '42 mins'],
    ['nothing', {}, '-'],
  ])('%s', (_name, data, text) => {
    expect(durationText(data)).toBe(text);
  });

  it.each([
    ['all races', { allRaces: [{}, {}, {}], racingSummary: { races: [{}] } }, 3],
    ['summary races', { racingSummary: { races: [{}, {}] } }, 2],
    ['sessions', { sessions: [{}, {}] }, 2],
    ['one race', { boats: [{}] }, 1],
  ])('race count from %s', (_name, data, n) => {
    expect(makeArchiveCard(file('x.json'), data).raceCount).toBe(n);
  });

  it('counts competing boats, else the entries of boats', () => {
    const card = makeArchiveCard(file('x.json'), { boatAnalysis: { '1': { isMark: true }, '2': { isRC: true }, '3': {}, '4': {} } });
    expect(card.fleetSize).toBe(2);
    expect(makeArchiveCard(file('x.json'), { boats: { a: { isMark: true }, b: { isMark: true } } }).fleetSize).toBe(2);
    expect(makeArchiveCard(file('x.json'), { meta: { eventId: 'E' } }).fleetSize).toBe(0);
  });

  it('badges by division, else "Fleet Regatta", and keeps the picked path', () => {
    expect(makeArchiveCard(file('x.json', 'Archive/x.json'), { meta: { eventId: 'E', division: 'J/70' } })).toMatchObject({ badge: 'J/70', path: 'Archive/x.json', eventId: 'E' });
    expect(makeArchiveCard(file('race_2.json'), { division: 'Top', boats: [{}] })).toMatchObject({ badge: 'Top', path: 'race_2.json', eventId: 'race_2' });
    expect(makeArchiveCard(file('race_2.json'), { boats: [{}] }).badge).toBe('Fleet Regatta');
  });
});

describe('dedupeCards', () => {
  const card = (eventId: string, raceCount: number, path: string, title = 'T') => ({ ...makeArchiveCard(file(path, path), { boats: [{}] }), eventId, raceCount, path, title });
  it.each([
    ['more races win', [card('E', 1, 'a/one.json'), card('E', 3, 'a/two.json')], ['a/two.json']],
    ['fewer races lose', [card('E', 3, 'a/one.json'), card('E', 1, 'a/two.json')], ['a/one.json']],
    ['an all_races path wins a tie', [card('E', 1, 'a/one.json'), card('E', 1, 'a/x_all_races.json')], ['a/x_all_races.json']],
    ['the first all_races path stays', [card('E', 1, 'a/all_races_1.json'), card('E', 1, 'a/all_races_2.json')], ['a/all_races_1.json']],
    ['different events stay apart, in first-seen order', [card('B', 1, 'b.json'), card('A', 1, 'a.json'), card('B', 2, 'b2.json')], ['b2.json', 'a.json']],
    ['the title keys cards without an id', [card('', 1, 'x.json', 'Same'), card('', 2, 'y.json', 'Same'), card('', 1, 'z.json', 'Other')], ['y.json', 'z.json']],
  ])('%s', (_name, cards, paths) => {
    expect(dedupeCards(cards).map((c) => c.path)).toEqual(paths);
  });
});
