import { describe, expect, it } from 'vitest';
import { fleetEntry } from '../playback/test-harness';
import type { FleetEntry } from '../core/race-records';
import { cardTree, type CardContext } from './fleet-cards';
import { fleetScore, formatGapTime, gapOf, isMarkEntry, rankFleet } from './fleet-ranking';
import { textOf, type VNode } from '../ui/vdom';

const T = 1_760_000_000_000;

const boat = (sail: string, more: Partial<FleetEntry> = {}): FleetEntry => fleetEntry(sail, sail.replace(/\D/g, '') || sail, more);

describe('fleetScore', () => {
  it.each([
    ['racing on leg 2 at 300 m', boat('A', { leg: 2, dtm: 300 }), T, 80300],
    ['leg 1 with 12 km to go (behind a leg-0 boat at 1 km)', boat('A', { leg: 1, dtm: 12000 }), T, 102000],
    ['leg 0 at 1 km from the line', boat('A', { leg: 0, dtm: 1000 }), T, 101000],
    ['half leg', boat('A', { leg: 1.5, dtm: 10 }), T, 85010],
    ['missing leg and distance', boat('A', { leg: undefined as unknown as number, dtm: undefined as unknown as number }), T, 100000],
    ['stale, whatever its leg', boat('A', { leg: 4, dtm: 70, isStale: true }), T, 900000070],
    ['finished third once the playhead passed', boat('A', { leg: 5, finishTs: T - 1, finishRank: 3 }), T, -999999997],
    ['finished at exactly the playhead', boat('A', { leg: 5, finishTs: T, finishRank: 1 }), T, -999999999],
    ['finisher without a place', boat('A', { leg: 5, finishTs: T - 1, finishRank: 0 }), T, -999999001],
    ['finish still ahead of the playhead', boat('A', { leg: 4, dtm: 20, finishTs: T + 1, finishRank: 1 }), T, 60020],
    ['no playhead yet', boat('A', { leg: 4, dtm: 20, finishTs: T - 1, finishRank: 1 }), 0, 60020],
    ['stale but finished', boat('A', { leg: 5, isStale: true, finishTs: T - 1, finishRank: 2 }), T, -999999998],
  ])('%s', (_name, entry, playhead, score) => {
    expect(fleetScore(entry, playhead)).toBe(score);
  });
});

describe('rankFleet', () => {
  it('orders finished, then racing by leg and distance, then stale, and writes rank and score in place', () => {
    const fleet = [
      boat('near', { leg: 2, dtm: 120 }),
      boat('stale', { leg: 3, dtm: 10, isStale: true }),
      boat('far', { leg: 2, dtm: 300 }),
      boat('ahead', { leg: 3, dtm: 900 }),
      boat('won', { leg: 5, finishTs: T - 5000, finishRank: 1 }),
      boat('dnf', { leg: 5, finishTs: T - 1000, finishRank: 999, isDNF: true }),
    ];
    const ranked = rankFleet(fleet, T);
    expect(ranked.map((e) => e.sail)).toEqual(['won', 'dnf', 'ahead', 'near', 'far', 'stale']);
    expect(ranked.map((e) => e.rank)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(fleet[0]).toMatchObject({ rank: 4, score: 80120 });
  });

  // At the gun + 45 min of the demo: a finisher whose place counts a boat that has no entry, a stale boat behind it.
  it.each([
    ['a finisher placed after a boat with no entry', [
      boat('F1', { leg: 5, finishTs: T - 9000, finishRank: 1 }),
      boat('F13', { leg: 5, finishTs: T - 5000, finishRank: 13 }),
      boat('racing', { leg: 4, dtm: 300 }),
      boat('stale', { leg: 3, dtm: 10, isStale: true }),
    ], [1, 13, 14, 15]],
    ['a boat in its finish state before its finish time', [
      boat('F1', { leg: 5, finishTs: T - 9000, finishRank: 1 }),
      boat('early', { leg: 5, dtm: 0, finishTs: T + 2000, finishRank: 3 }),
      boat('racing', { leg: 4, dtm: 300 }),
    ], [1, 2, 3]],
    ['finishers sharing a place', [
      boat('A', { leg: 5, finishTs: T - 9000, finishRank: 2 }),
      boat('B', { leg: 5, finishTs: T - 8000, finishRank: 2 }),
      boat('racing', { leg: 4, dtm: 300 }),
    ], [2, 3, 4]],
  ])('gives every card its own place: %s', (_, fleet, places) => {
    const ranked = rankFleet(fleet, T);
    expect(ranked.map((e) => e.rank)).toEqual(places);
    const shown = ranked.map((e) => /#(\d+)/.exec(textOf(cardTree(e, { leader: ranked[0], chosen: false, courseVerified: true, gunTs: T - 600000, clockTs: T })))?.[1]);
    expect(shown).toEqual(places.map(String));
  });

  it('keeps the fleet order between equal scores', () => {
    const ranked = rankFleet([boat('x', { dtm: 50 }), boat('y', { dtm: 50 }), boat('z', { dtm: 50 })], T);
    expect(ranked.map((e) => e.sail)).toEqual(['x', 'y', 'z']);
  });

  it('takes the distance behind the leader from the first source each boat has', () => {
    const leader = boat('L', { leg: 3, dtm: 100, progressMeters: 5000 });
    const cases = [
      boat('leg0', { leg: 0, dtm: 5, progressMeters: 10, dtldr: 77 }),
      boat('progress', { leg: 2, dtm: 400, progressMeters: 3999.4 }),
      boat('ahead on progress', { leg: 2, dtm: 500, progressMeters: 6000 }),
      boat('own dtldr', { leg: 2, dtm: 600, dtldr: 321 }),
      boat('dtl', { leg: 2, dtm: 700, dtldr: undefined as unknown as number, dtl: 55 }),
      boat('dtm difference', { leg: 2, dtm: 800, dtldr: undefined as unknown as number, dtl: undefined as unknown as number }),
    ];
    rankFleet([leader, ...cases], T);
    expect(cases.map((e) => e.dtldr)).toEqual([0, 1001, 0, 321, 55, 700]);
    expect(leader.dtldr).toBe(0);
  });
});

describe('formatGapTime', () => {
  it.each([
    [0, ''],
    [-1, ''],
    [NaN, ''],
    [Infinity, ''],
    [null, ''],
    [0.4, '+0s'],
    [42, '+42s'],
    [59.99, '+59s'],
    [65, '+1:05'],
    [97.2, '+1:37'],
    [3600, '+60:00'],
  ])('%s s gives "%s"', (seconds, text) => {
    expect(formatGapTime(seconds as number)).toBe(text);
  });
});

describe('gap of a racing boat', () => {
  it('times the distance behind at the leader speed, never below half a knot', () => {
    const leader = boat('L', { vmc: 5 });
    expect(gapOf(boat('B', { dtldr: 250 }), leader).seconds).toBeCloseTo(250 / (5 * 0.51444), 6);
    expect(gapOf(boat('B', { dtldr: 100 }), boat('L', { vmc: -2, sog: 0.1 })).seconds).toBeCloseTo(100 / (0.5 * 0.51444), 6);
    expect(gapOf(boat('B', { dtldr: 100 }), boat('L', { vmc: null, sog: 0 })).seconds).toBeCloseTo(100 / 0.51444, 6);
  });

  it('once the leader has finished, uses the boat own distance to go and own speed', () => {
    const g = gapOf(boat('B', { dtm: 300, dtldr: 9999, vmc: 0, sog: 4 }), boat('L', { leg: 5, vmc: 8 }));
    expect(g).toEqual({ metres: 300, seconds: 300 / (4 * 0.51444) });
  });
});

describe('isMarkEntry', () => {
  it.each([
    ['flagged mark', { isMark: true }, 'DEN 1', true],
    ['flagged committee boat', { isRC: true }, 'DEN 1', true],
    ['Pin', {}, 'Pin', true],
    ['Pin end', {}, 'Pin end', true],
    ['Mark 3', {}, 'Mark 3', true],
    ['Markus (no space)', {}, 'Markus', false],
    ['a gate in the name', {}, 'Leeward Gate P', true],
    ['Repeater', {}, 'Repeater 2', true],
    ['Pinocchio', {}, 'Pinocchio', false],
    ['plain boat', {}, 'GBR 1', false],
    ['no label', {}, undefined, false],
  ])('%s', (_n, flags, sail, want) => {
    expect(isMarkEntry({ isMark: false, isRC: false, ...flags, sail } as FleetEntry)).toBe(want);
  });
});

describe('boat card texts', () => {
  const ctx = (leader: FleetEntry | null, more: Partial<CardContext> = {}): CardContext => ({
    leader, chosen: false, courseVerified: true, gunTs: T - 600000, clockTs: T, ...more,
  });
  const text = (tree: VNode): string => textOf(tree);

  it('shows Leader for the first and +250m (+1:37) for a boat 250 m behind a leader at VMC 5 kn', () => {
    const leader = boat('L', { rank: 1, vmc: 5 });
    expect(text(cardTree(leader, ctx(leader)))).toContain('LDR DeltaLeader');
    expect(text(cardTree(boat('B', { rank: 2, dtldr: 250 }), ctx(leader)))).toContain('LDR Delta+250m (+1:37)');
  });

  it('captions the gap Finish Delta once the leader finished', () => {
    const leader = boat('L', { rank: 1, leg: 5 });
    expect(text(cardTree(boat('B', { rank: 2, leg: 4, dtm: 42, vmc: 0, sog: 0.1 }), ctx(leader)))).toContain('DTF42 mFinish Delta+42m (+2:43)');
  });

  it('shows a finisher with no time gap without brackets, and a DNF as short course', () => {
    const f = text(cardTree(boat('B', { leg: 5, finishRank: 2, finishDeltaMeters: 31.6, finishDeltaSeconds: 0 }), ctx(null)));
    expect(f).toContain('#2 B');
    expect(f).toContain('AFTER+32m');
    expect(f).not.toContain('(');
    expect(text(cardTree(boat('D', { leg: 5, isDNF: true, finishRank: 999 }), ctx(null)))).toContain('AFTERShort Course');
  });

  it('writes a negative VMC with the minus sign and no VMC as a dash', () => {
    expect(text(cardTree(boat('B', { vmg: -1.24, legVmg: 2.26, vmc: -3.04 }), ctx(null)))).toContain('2.3 / \u22123.0 kts');
    expect(text(cardTree(boat('B', { vmg: 1, vmc: NaN }), ctx(null)))).toContain('1.0 / — kts');
    // Before the first mark there is no leg VMG, but the VMC the pop-up shows is there too.
    expect(text(cardTree(boat('B', { vmg: null, vmc: 3.94 }), ctx(null)))).toContain('VMG / VMC— / 3.9 kts');
    expect(text(cardTree(boat('B', { vmg: null, vmc: NaN }), ctx(null)))).toContain('VMG / VMC— / — kts');
  });

  it('keeps labels and leg names from the feed as text, never as elements', () => {
    const evil = '<img src=x onerror="alert(1)">&\'';
    const tree = cardTree(
      boat(evil, {
        leg: 5, finishRank: 1,
        legDebrief: [{ leg: 1, name: evil, sourceLeg: 1, time: '1:00', dist: '10m', vmg: '1 kts', delta: 'Leader', witnessed: true }],
      }),
      ctx(null),
    );
    const tags = (n: VNode): string[] => (typeof n === 'string' ? [] : [n.tag, ...n.children.flatMap(tags)]);
    expect(tags(tree)).not.toContain('img');
    expect(text(tree)).toContain(`#1 ${evil}`);
    expect(text(tree)).toContain(`${evil}1:0010m1 ktsLeader`);
  });
});
