// The row store must give back every row as it arrived, and the race build must read the same columns from it as
// from the lists themselves, however the rows arrived (one page or many, sealed or not).
import { describe, expect, it } from 'vitest';
import { rowsToColumns } from '../engine/playback';
import { RowStore } from './row-store';
import type { TelemetryRow } from './telemetry-records';

const FIELDS = ['ts', 'sn', 'sail_number', 'race_stage', 'role', 'latitude', 'longitude', 'heading', 'sog', 'status', 'pitch'];

// Pages as the service might send them: whole numbers turning fractional, numbers and numeric texts for one device,
// blanks, nulls, booleans, objects, short rows, and a row that is not a list.
const pages: TelemetryRow[][] = [
  [
    [1000, 7, 'GBR 1', 'racing', 'competitor', 54.1, 18.2, 90, 5, 0, 1],
    [1100, '7', 'GBR 1', '', null, 54.2, 18.3, '91.5', ' 6 ', '', -0],
    [1200, 8, '', 'racing', 'mark', 54.3, 18.4, null, 'x', null, true],
  ],
  [
    [1300, 8, 'NED 2', 'finished', { note: 'odd' }, 54.4, 18.5, 92, 7, 1],
    [1400, 4294967800, 'NED 2', 'finished', 'competitor', 54.5, 18.6, 93, 7.25, '1', false, 'extra'],
    [1500, 9],
    'not a row' as unknown as TelemetryRow,
    [],
  ],
  [[1600, 9, 'ESP 3', 'racing', 'competitor', 54.6, 18.7, 94, 8, 0, 2.5]],
];
const all = pages.flat();
// A row that is not a list holds no cells.
const asStored = all.map((r) => (Array.isArray(r) ? r : []));

function storeOf(sealed: boolean): RowStore {
  const s = new RowStore();
  for (const p of pages) s.append(p);
  if (sealed) s.seal();
  return s;
}

describe('RowStore', () => {
  it.each([false, true])('gives every row back as it arrived (sealed %s)', (sealed) => {
    const s = storeOf(sealed);
    expect(s.length).toBe(all.length);
    expect(s.rows()).toEqual(asStored);
    expect(s.rows(2, 6)).toEqual(asStored.slice(2, 6));
  });

  it.each([false, true])('gives the race build the columns the lists give (sealed %s)', (sealed) => {
    const fromStore = rowsToColumns(FIELDS, storeOf(sealed));
    const fromRows = rowsToColumns(FIELDS, asStored);
    expect(fromStore).toEqual(fromRows);
    // Spot checks of the JavaScript number rules the columns keep.
    expect(Array.from(fromStore.columns.heading!)).toEqual([90, 91.5, NaN, 92, 93, NaN, NaN, NaN, 94]);
    expect(Array.from(fromStore.columns.status!)).toEqual([0, 0, 0, 1, 1, NaN, NaN, NaN, 0]);
    expect(fromStore.columns.sn!.values).toEqual(['7', '8', '4294967800', '9']);
  });

  it.each([1, 2])('gives the race build the columns the lists give from clean pages of %i chunk(s)', (chunks) => {
    // Text and serial columns of one kind throughout, blanks among the texts: columns read from the store's codes.
    const rows: TelemetryRow[] = [
      [1000, 12, 'GBR 1', '', 'competitor', 54.1, 18.2, 90, 5, 0, 1.5],
      [1000, 7, '', 'racing', 'competitor', 54.2, 18.3, 91, 6, 0, 1.5],
      [1100, 12, 'GBR 1', 'racing', 'mark', 54.3, 18.4, 92, 7, 0, 1.5],
      [1100, 7, 'NED 7', 'finished', 'competitor', 54.4, 18.5, 93, 8, 1, 1.5],
    ];
    const s = new RowStore();
    if (chunks === 1) s.append(rows);
    else {
      s.append(rows.slice(0, 2));
      s.append(rows.slice(2));
      s.seal();
    }
    const got = rowsToColumns(FIELDS, s);
    expect(got).toEqual(rowsToColumns(FIELDS, rows));
    expect(got.columns.sn).toEqual({ codes: Int32Array.of(0, 1, 0, 1), values: ['12', '7'] });
    expect(got.columns.sail_number).toEqual({ codes: Int32Array.of(0, -1, 0, 1), values: ['GBR 1', 'NED 7'] });
  });

  it('hands a column of numbers on as it is', () => {
    const s = RowStore.of([
      [1, 54.5],
      [2, 54.25],
    ]);
    expect(Array.from(s.numberColumn(0)!)).toEqual([1, 2]);
    expect(Array.from(s.numberColumn(1)!)).toEqual([54.5, 54.25]);
    expect(RowStore.of([[1], ['2']]).numberColumn(0)).toBeNull();
  });
});

describe('RowStore columns that hold one value', () => {
  // A session's pages: a division throughout, a race number per page, a null status, booleans per page, a zero column
  // with one -0 in it, and a text missing from the last (short) row.
  const FIELDS7 = ['ts', 'division', 'race_number', 'status', 'flag', 'heading', 'role'];
  const pages: TelemetryRow[][] = [
    [
      [1, 'Session', 1, null, true, 0, 'x'],
      [2, 'Session', 1, null, true, -0, 'x'],
      [3, 'Session', 1, null, true, 0, 'x'],
    ],
    [
      [4, 'Session', 2, null, false, 0, 'x'],
      [5, 'Session', 2, null, false, 0, 'x'],
    ],
    [
      [6, 'Session', 2, null, false, 0, 'x'],
      [7, 'Session', 2, null, false, 0],
    ],
  ];
  const all = pages.flat();
  // One row a page: nothing to hold as one value.
  const rowByRow = (): RowStore => {
    const s = new RowStore();
    for (const row of all) s.append([row]);
    return s;
  };

  it.each([false, true])('give every row, column and block back as the cells arrived (sealed %s)', (sealed) => {
    const s = new RowStore();
    for (const p of pages) s.append(p);
    if (sealed) s.seal();
    expect(s.rows()).toEqual(all);
    expect(Object.is(s.rows(1, 2)[0][5], -0)).toBe(true);
    expect(rowsToColumns(FIELDS7, s)).toEqual(rowsToColumns(FIELDS7, all));
    expect(Array.from(rowsToColumns(FIELDS7, s).columns.status!)).toEqual([0, 0, 0, 0, 0, 0, 0]);
    expect(s.block(0, s.length, JSON.stringify)).toEqual(rowByRow().block(0, s.length, JSON.stringify));
    expect(s.block(2, 6, JSON.stringify)).toEqual(rowByRow().block(2, 6, JSON.stringify));
  });
});
