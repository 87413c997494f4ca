// The row store must give back every row as it arrived, and the race build must read the same columns from it as
// from the lists themselves, however the rows arrived (one page or many, sealed or not).
import { beforeAll, describe, expect, it } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { rowsToColumns } from '../engine/playback';
import { RowStore } from './row-store';
import { CellRows } from './cell-rows';
import { readTelemetryPage } from './telemetry-page';
import type { TelemetryRow } from './telemetry-records';

beforeAll(() => loadEngineNode());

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
// The same as the service's JSON carries them (its text has no -0).
const asSent = JSON.parse(JSON.stringify(asStored)) as TelemetryRow[];

// A page as the service sends it, read by the engine from its bytes.
const pageBytes = (rows: readonly unknown[]): Uint8Array => new TextEncoder().encode(JSON.stringify({ Fields: FIELDS, Rows: rows }));

// The pages stored as lists (JSON.parse) or as the engine's cells.
function storeOf(sealed: boolean, cells = false): RowStore {
  const s = new RowStore();
  for (const p of pages) {
    const rows = cells ? readTelemetryPage(pageBytes(p)).Rows : p;
    if (rows instanceof CellRows) s.appendCells(rows);
    else s.append(rows);
  }
  if (sealed) s.seal();
  return s;
}

const forms = [false, true].flatMap((sealed) => [false, true].map((cells) => ({ sealed, cells })));

describe('RowStore', () => {
  it.each(forms)('gives every row back as it arrived (sealed $sealed, cells $cells)', ({ sealed, cells }) => {
    const s = storeOf(sealed, cells);
    const want = cells ? asSent : asStored;
    expect(s.length).toBe(all.length);
    expect(s.rows()).toEqual(want);
    expect(s.rows(2, 6)).toEqual(want.slice(2, 6));
  });

  it.each(forms)('gives the race build the columns the lists give (sealed $sealed, cells $cells)', ({ sealed, cells }) => {
    const fromStore = rowsToColumns(FIELDS, storeOf(sealed, cells));
    const fromRows = rowsToColumns(FIELDS, cells ? asSent : asStored);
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

  it('stores the cells of a page read by the engine as JSON.parse gives them, and writes them back alike', () => {
    // Numbers JSON reads exactly (-0, beyond int32, beyond 2^53, exponents), escapes, an unpaired surrogate, nested
    // values, rows short, empty and long; one column that turns from whole numbers to fractions, one to texts.
    const text = `[[1, -0, 4294967296, 12345678901234567890, 1e21, 5e-324, "a\\"\\u00e9\\n", "\\ud800", {"k": [1, "\\udc00"]}],
      [2.5, 0, -1, 0.1, 1E-7, 3, "a\\"\\u00e9\\n", "\\ud83d\\ude00", [null, true]], [], [3, "x"],
      [4, 1, 2, 3, 4, 5, "b", "c", null, false, true, "extra"]]`;
    const rows = JSON.parse(text) as TelemetryRow[];
    const read = readTelemetryPage(new TextEncoder().encode(`{"Fields": ["ts"], "Rows": ${text}}`));
    expect(read.Rows).toBeInstanceOf(CellRows);
    const cells = new RowStore();
    cells.appendCells(read.Rows as CellRows, new Set([3]));
    const kept = rows.filter((_, r) => r !== 3);
    expect(cells.rows()).toEqual(kept);
    expect(Object.is(cells.rows()[0][1], -0)).toBe(true);
    expect(cells.rows()[0][7]).toBe('\ud800');
    expect(cells.block(0, cells.length, JSON.stringify)).toEqual(RowStore.of(kept).block(0, kept.length, JSON.stringify));
  });

  it('stores a page the reader hands over in several parts as JSON.parse gives it', () => {
    // 40000 rows of 9 cells pass the reader's part size (2^18 cells) once: rows dropped either side of the seam, a
    // column that turns from whole numbers to fractions and one that turns to texts only in the second part.
    const rows: TelemetryRow[] = Array.from({ length: 40000 }, (_, r) => [1000 + r, r % 7, `B${r % 5}`, 'racing',
      r < 35000 ? r : r + 0.5, r < 36000 ? 54 + r / 1e5 : 'x', 18.5, r % 3 === 0 ? null : 90, r === 39999 ? true : 1]);
    const read = readTelemetryPage(pageBytes(rows));
    expect(read.Rows).toBeInstanceOf(CellRows);
    const cells = read.Rows as CellRows;
    expect(cells.parts.length).toBeGreaterThan(1);
    const seam = cells.parts[0].count.length;
    for (const r of [0, seam - 1, seam, rows.length - 1]) expect(cells.row(r)).toEqual(rows[r]);
    expect(cells.cell(seam, 0)).toBe(rows[seam][0]);
    const drop = new Set([seam - 1, seam, seam + 1, 39998]);
    const s = new RowStore();
    s.appendCells(cells, drop);
    const kept = rows.filter((_, r) => !drop.has(r));
    expect(s.rows()).toEqual(kept);
    expect(rowsToColumns(FIELDS, s)).toEqual(rowsToColumns(FIELDS, kept));
  });

  it.each([
    ['a row that is not a list', '{"Fields": ["ts"], "Rows": [[1], 2, null]}', [[1], 2, null]],
    ['rows that are not lists', '{"Fields": ["ts"], "Rows": [1, 2]}', [1, 2]],
    ['the last of two Rows', '{"Rows": [[1]], "Fields": ["ts"], "Rows": [[2]]}', [[2]]],
    ['a byte order mark', '\ufeff{"Fields": ["ts"], "Rows": [[1]]}', [[1]]],
  ])('reads a page with %s as JSON.parse does', (_name, text, want) => {
    const read = readTelemetryPage(new TextEncoder().encode(text));
    expect(read.Fields).toEqual(['ts']);
    const rows = read.Rows instanceof CellRows ? Array.from({ length: read.Rows.length }, (_, r) => (read.Rows as CellRows).row(r)) : read.Rows;
    expect(rows).toEqual(want);
  });

  it('fails on a page that is not JSON as JSON.parse does', () => {
    const text = '{"Fields": ["ts"], "Rows": [[1], [2}';
    let want: unknown;
    try {
      JSON.parse(text);
    } catch (e) {
      want = e;
    }
    expect(() => readTelemetryPage(new TextEncoder().encode(text))).toThrow(want as Error);
  });

  it('reads bytes that are not UTF-8 as the decoded text reads, in rows, keys and the rest of the page', () => {
    // A stray byte, a lead byte cut short (before a quote, an escape, another lead), a surrogate's and an overlong
    // encoding, and a four-byte lead past the last code point; each next to text that must survive it.
    const utf8 = (s: string) => [...new TextEncoder().encode(s)];
    const bytes = Uint8Array.from([
      ...utf8('{"Fields": ["ts", "a'), 0xff, ...utf8('b"], "Rows": [[1, "a'), 0xff, ...utf8('b", "c'), 0xe2, 0x82,
      ...utf8('", "d'), 0xe2, ...utf8('\\u00e9", "e'), 0xe2, 0xc3, 0xa9, ...utf8('"], [2, "f'), 0xed, 0xa0, 0x80,
      0xc0, 0xaf, 0xf4, 0x90, 0x80, 0x80, ...utf8('g", {"k'), 0x80, ...utf8('": "h'), 0xf0, 0x9f, 0x98,
      ...utf8('"}]], "Note": "i'), 0xc3, ...utf8('"}'),
    ]);
    const want = JSON.parse(new TextDecoder().decode(bytes)) as { Fields: unknown; Rows: unknown[]; Note: unknown };
    const read = readTelemetryPage(bytes);
    const rows = read.Rows instanceof CellRows ? Array.from({ length: read.Rows.length }, (_, r) => (read.Rows as CellRows).row(r)) : read.Rows;
    expect(rows).toEqual(want.Rows);
    expect(read.Fields).toEqual(want.Fields);
    expect((read as unknown as { Note: unknown }).Note).toEqual(want.Note);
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

describe('RowStore numbers held as offsets', () => {
  // One column over two pages, and how the sealed store must hold it: few distinct cells as entries a byte a row,
  // decimals of a few places as whole offsets in the narrowest array, anything that would not come back exactly as
  // 8-byte numbers. Ramps of 300 values keep a column past the entries' 256.
  const t0 = 1717236000000;
  const ramp = (from: number, step: number, places: number, n = 300) =>
    Array.from({ length: n }, (_, i) => Math.round((from + i * step) * 10 ** places) / 10 ** places);
  type Cell = number | string | null | boolean;
  const cases: { name: string; pages: Cell[][]; rep: 'fixed' | 'num' | 'mix' | 'dict'; bytes: number; scale?: number; listsOnly?: boolean }[] = [
    { name: 'times in ms over an hour', pages: [ramp(t0, 100, 0), ramp(t0 + 3570000, 100, 0)], rep: 'fixed', bytes: 4, scale: 1 },
    { name: 'positions to 1e-7 degree', pages: [ramp(54.1, 1e-7, 7), ramp(54.2, 1e-7, 7)], rep: 'fixed', bytes: 4, scale: 1e7 },
    { name: 'headings, one place on one page, none on the other', pages: [ramp(0.1, 0.1, 1), ramp(12, 1, 0)], rep: 'fixed', bytes: 2, scale: 10 },
    { name: 'speeds of two places and a page of one value', pages: [ramp(5.25, 0.01, 2), [3, 3, 3]], rep: 'fixed', bytes: 2, scale: 100 },
    { name: 'small negative numbers', pages: [ramp(-12.5, 0.1, 1, 100), ramp(0, 0.5, 1, 10)], rep: 'fixed', bytes: 1, scale: 10 },
    { name: 'a number of more places than ten', pages: [[0.1 + 0.2, ...ramp(1, 1, 0)], [2, 3]], rep: 'num', bytes: 8 },
    // The service's text has no -0: rows of the page's own only.
    { name: 'a -0 among zeros', pages: [[0, -0], [0, 1]], rep: 'num', bytes: 8, listsOnly: true },
    { name: 'a spread past 2^32 steps', pages: [ramp(0, 1, 0), [2, 5e9]], rep: 'num', bytes: 8 },
    { name: 'whole numbers past 2^53', pages: [[2 ** 53 + 2, ...ramp(1, 1, 0)], [2, 3]], rep: 'num', bytes: 8 },
    { name: 'pages that fit apart but not together', pages: [ramp(0.5, 1, 1), ramp(4e9, 1, 0)], rep: 'num', bytes: 8 },
    // A tracker's gaps and faults among its positions: the numbers and the texts' codes as offsets beside the kinds.
    { name: 'positions with nulls, blanks and "NaN" among them', pages: [[...ramp(54.1, 1e-7, 7), null, ''], ['NaN', 54.2, true]], rep: 'mix', bytes: 4, scale: 1e7 },
    { name: 'times with a null among them', pages: [[...ramp(t0, 100, 0), null], [t0 + 100, 'x']], rep: 'mix', bytes: 8, scale: 0 },
    { name: 'device serials, one far from the others', pages: [[10082, 4294967820, 10012], [10082, 10086]], rep: 'dict', bytes: 1 },
    { name: 'a status with nulls and a text', pages: [[0, null, 1], [0, '1', null]], rep: 'dict', bytes: 1 },
  ];
  const rowsOf = (page: unknown[]): TelemetryRow[] => page.map((v, i) => [i, v]);

  it.each(cases.flatMap((c) => (c.listsOnly ? [false] : [false, true]).map((cells) => ({ ...c, cells }))))(
    'hold $name as $rep (cells $cells)',
    ({ pages, rep, bytes, scale, cells }) => {
      const s = new RowStore();
      for (const p of pages) {
        const rows = cells ? readTelemetryPage(pageBytes(rowsOf(p))).Rows : rowsOf(p);
        if (rows instanceof CellRows) s.appendCells(rows);
        else s.append(rows as TelemetryRow[]);
      }
      const want = pages.flat();
      const unsealed = s.rows().map((r) => r[1]);
      s.seal();
      const col = s.storedColumn(1)!;
      expect({ rep: col.rep, bytes: 'v' in col ? (col.v as Float64Array).BYTES_PER_ELEMENT : 0 }).toEqual({ rep, bytes });
      if (col.rep === 'fixed' || col.rep === 'mix') expect(col.scale).toBe(scale);
      const numbers = want.map((v) => (typeof v === 'number' ? v : NaN));
      const same = (got: unknown[], sought: unknown[]) => {
        expect(got).toEqual(sought);
        got.forEach((v, i) => expect(Object.is(v, sought[i])).toBe(true));
      };
      same(unsealed, want);
      same(s.rows().map((r) => r[1]), want);
      same(Array.from(s.numbers(1, () => NaN)), numbers);
      // Read as the build reads it, by the column's name as a number and as a text, just as from the rows themselves.
      expect(s.numberColumn(1) && Array.from(s.numberColumn(1)!)).toEqual(want.every((v) => typeof v === 'number') ? want : null);
      const lists = pages.flatMap(rowsOf);
      for (const name of ['latitude', 'sn']) expect(rowsToColumns(['ts', name], s)).toEqual(rowsToColumns(['ts', name], lists));
      const block = s.block(0, s.length, JSON.stringify);
      const texts = (r: number) => block.texts[block.text[r * block.width + 1]];
      expect(Array.from({ length: s.length }, (_, r) => (block.kind[r * block.width + 1] === 0 ? block.number[r * block.width + 1] : texts(r) ?? null)))
        .toEqual(want.map((v) => (typeof v === 'number' || typeof v === 'string' ? v : null)));
    },
  );
});
