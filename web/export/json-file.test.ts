// Engine-written bulk spliced into JSON.stringify's layout: the bytes must be those of JSON.stringify of the same
// records, whatever the records hold.
import { beforeAll, describe, expect, it } from 'vitest';
import { RowStore } from '../core/row-store';
import { loadEngineNode } from '../engine/load-node';
import { thinTrackIndices } from '../engine/export';
import type { Waypoint } from '../core/race-records';
import { columnsFromWaypoints, waypointView } from '../core/track-columns';
import { exportColumns, fixesSlot, JsonFile, ROW_BLOCK, rowsSlot } from './json-file';

beforeAll(async () => {
  await loadEngineNode();
});

const decoder = new TextDecoder();

const fixes: Waypoint[] = [
  { ts: 1718445600000, lat: 54.4293828, lon: -18.6804033, cog: 88.5, sog: 0.16, heel: -0.1, trim: 1e-7, state: 'racing', status: 1, leg: 1.5 },
  { ts: 1718445601000, lat: 1e21, lon: -0.000001, cog: 0, sog: 0, state: 'Unknown "x"\n', leg: 0 },
  { ts: 1718445603000, lat: 54.5, lon: 18.5 },
  { ts: 1718445603500, lat: 54.5, lon: 18.5, cog: NaN, sog: Infinity, heel: NaN, leg: 5 },
];

function both(root: (f: JsonFile) => unknown, indent: 0 | 2): [string, string] {
  const f = new JsonFile(indent);
  const r = root(f);
  return [decoder.decode(f.bytes(r)), f.plainText(r)];
}

describe('JsonFile#bytes', () => {
  it.each([0, 2] as const)('matches JSON.stringify for every fix form (indent %i)', (indent) => {
    const [bytes, plain] = both(
      (f) => ({
        a: { deep: [{ wps: f.slot(fixesSlot(fixes, 'full')) }] },
        selected: f.slot(fixesSlot(fixes, 'selected', { dtlMeters: Float64Array.of(12, NaN, 3, NaN), dtlSeconds: Float64Array.of(4, NaN, 1, NaN) })),
        thinned: f.slot(fixesSlot(fixes, 'thinned', { indices: thinTrackIndices(Float64Array.from(fixes, (w) => w.ts), null) })),
        none: f.slot(fixesSlot([], 'full')),
      }),
      indent,
    );
    expect(bytes).toBe(plain);
  });

  it.each([0, 2] as const)('writes rows as received (indent %i), across blocks', (indent) => {
    const odd: unknown[][] = [
      [1, 'Pin', null, true, false, { a: [1, { b: 'c' }] }, [], ''],
      [],
      [2.5, '✅ “quoted” — \u0001 \\ /', undefined, -0, 1e-7, 123456789012345680000],
    ];
    const many = Array.from({ length: ROW_BLOCK + 3 }, (_, i) => [i, `s${i % 7}`, i / 3]);
    const [bytes, plain] = both((f) => ({ rows: f.slot(rowsSlot(odd)), many: f.slot(rowsSlot(many)), empty: f.slot(rowsSlot([])) }), indent);
    expect(bytes).toBe(plain);
    // The same rows held in a row store, arrived in pages of other widths and kinds, sealed or not.
    for (const sealed of [false, true]) {
      const store = new RowStore();
      store.append(odd);
      store.append(many.slice(0, 5));
      store.append(many.slice(5));
      if (sealed) store.seal();
      const fromStore = both((f) => ({ rows: f.slot(rowsSlot(store)), empty: f.slot(rowsSlot(new RowStore())) }), indent);
      const fromList = both((f) => ({ rows: f.slot(rowsSlot([...odd, ...many])), empty: f.slot(rowsSlot([])) }), indent);
      expect(fromStore).toEqual(fromList);
      expect(fromStore[0]).toBe(fromStore[1]);
    }
  });

  it('keeps a text that looks like a slot marker as text', () => {
    const [bytes, plain] = both((f) => ({ sail: '@@selvane-slot-0-0@@', w: f.slot(fixesSlot(fixes, 'full')) }), 2);
    expect(bytes).toBe(plain);
  });
});

describe('exportColumns of built fixes', () => {
  // A built track's fixes read from its columns, as its records would give them: a boat, a mark, a hand-placed mark.
  const boat: Waypoint[] = [
    { ts: 1, lat: 54, lon: 18, cog: 10, sog: 5, state: 'prestart', status: 0 },
    { ts: 2, lat: 54.1, lon: 18.1, cog: NaN, sog: 6, heel: -3, state: 'racing', status: 1, leg: 1 },
    { ts: 3, lat: 54.2, lon: 18.2, cog: 30, sog: 7, trim: 2, state: 'Unknown', status: 0, leg: 1.5 },
    { ts: 4, lat: 54.3, lon: 18.3, cog: 40, sog: 8, state: 'racing', status: 0, leg: 2 },
  ];
  const stage = Int32Array.of(0, 1, -1, 1);
  it.each([
    ['a boat', { withLeg: true, positionsOnly: false }],
    ['a mark', { withLeg: false, positionsOnly: false }],
    ['a mark placed by hand', { withLeg: false, positionsOnly: true }],
  ])('%s', (_name, kind) => {
    const view = waypointView(columnsFromWaypoints(boat), { stage, stages: ['prestart', 'racing'], hasStatus: true, ...kind });
    const { present, state, states } = exportColumns(view);
    const want = exportColumns(view.slice());
    expect({ present, state, states }).toEqual({ present: want.present, state: want.state, states: want.states });
    for (const form of ['full', 'selected', 'thinned'] as const) {
      const [bytes, plain] = both((f) => ({ wps: f.slot(fixesSlot(view, form, { dtlMeters: Float64Array.of(1, 2, 3, 4) })) }), 2);
      expect(bytes).toBe(plain);
    }
  });
});

describe('thinTrackIndices', () => {
  it('keeps the first, the last, leg changes and one fix per interval', () => {
    const ts = Float64Array.of(0, 500, 1000, 2100, 2200);
    expect([...thinTrackIndices(ts, Float64Array.of(1, 1, 1, 1, 1), 2000)]).toEqual([0, 3, 4]);
    expect([...thinTrackIndices(ts, Float64Array.of(1, 1, 2, 2, 2), 2000)]).toEqual([0, 2, 4]);
    expect([...thinTrackIndices(new Float64Array(0), null)]).toEqual([]);
  });
});
