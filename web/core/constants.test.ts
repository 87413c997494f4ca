import { describe, expect, it } from 'vitest';
import { AppConstants, knownEvent, locationNameAt, LOCATION_BOUNDS } from './constants';

describe('AppConstants', () => {
  it('holds exactly the twenty-two members and cannot be written', () => {
    expect(Object.keys(AppConstants)).toHaveLength(22);
    expect(AppConstants.PRE_START_OFFSET_MS).toBe(120000);
    expect(AppConstants.METRES_PER_DEG_LAT).toBe(111319.5);
    expect(() => {
      (AppConstants as { ROUNDING_DIST_M: number }).ROUNDING_DIST_M = 1;
    }).toThrow();
  });
});

describe('locationNameAt', () => {
  it.each([
    ['a latitude on the shared Rungsted/Skovshoved edge takes the first box', 55.82, 12.5, 'Rungsted, Denmark'],
    ['just below that edge', 55.8199, 12.5, 'Skovshoved, Denmark'],
    ['a corner of a box is inside', 58, 25.5, 'Pärnu Bay, Estonia'],
    ['west and south are negative', 25.5, -80.5, 'Miami, USA'],
    ['outside every box', 0, 0, null],
  ])('%s', (_name, lat, lon, want) => {
    expect(locationNameAt(lat, lon)).toBe(want);
  });

  it('keeps the seven boxes in order', () => {
    expect(LOCATION_BOUNDS.map((b) => b.name)).toEqual([
      'Pärnu Bay, Estonia',
      'Rungsted, Denmark',
      'Skovshoved, Denmark',
      'Helsingør, Denmark',
      'Aarhus, Denmark',
      'Cannes, France',
      'Miami, USA',
    ]);
  });
});

describe('knownEvent', () => {
  it('names a known event and nothing else', () => {
    expect(knownEvent('hmI9iBtP2tx49PXiuJhs')).toEqual({ name: 'KDY-Nivå Aftermatch 2026', location: 'Rungsted, Denmark' });
    expect(knownEvent('nope')).toBeNull();
    expect(knownEvent('toString')).toBeNull();
  });
});
