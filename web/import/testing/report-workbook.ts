// Event Report workbooks for tests, written by the same workbook library the page reads them with.
import { CFB, utils, write } from '@e965/xlsx';

export type Row = (string | number | null)[];

/** The race sheet of a typical report: header, start block with one boat, finish block with one finisher. */
export function raceSheet(over: { boat?: string | null; pin?: string | null; startTime?: string | number; boats?: Row[]; finishes?: Row[] } = {}): Row[] {
  return [
    ['Regatta', 'Spring Cup', null, 'App Version: 3.2'],
    ['Division', 'J70'],
    ['Regatta Start Date', '2026-05-01'],
    [],
    ['Starts'],
    ['Start #', 1],
    ['Start Time', over.startTime ?? '11:05:00'],
    ...(over.boat === null ? [] : [['Boat Location', over.boat ?? '55.700, 12.600']]),
    ...(over.pin === null ? [] : [['Pin Location', over.pin ?? '55.702, 12.599']]),
    ['Sail Number', 'Boat', 'Status', 'DTL'],
    ...(over.boats ?? [['DEN 12', 'Blue', 'OCS', '-3.2']]),
    [],
    ['Finishes'],
    ['Rank', 'Sail Number', 'Boat', 'Total Time', 'Finish Time', 'Max Speed', 'Distance'],
    ...(over.finishes ?? [[1, 'DEN 12', 'Blue', '00:45:12', '11:50:12', 9.8, 6.512]]),
  ];
}

/** A workbook's bytes from sheets of rows, written by the same library the page reads with. */
export function workbook(sheets: Record<string, Row[]>): Uint8Array<ArrayBuffer> {
  const book = utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) utils.book_append_sheet(book, utils.aoa_to_sheet(rows), name);
  return new Uint8Array(write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);
}


/** The workbook's bytes with the range its first sheet declares set to `ref`, whatever cells it holds. */
export function declaringRange(bytes: Uint8Array, ref: string): Uint8Array<ArrayBuffer> {
  const zip = CFB.read(bytes, { type: 'array' });
  const part = zip.FileIndex[(zip.FullPaths as string[]).findIndex((p) => p.endsWith('/xl/worksheets/sheet1.xml'))];
  const xml = new TextDecoder().decode(part.content as Uint8Array).replace(/<dimension ref="[^"]*"\/>/, `<dimension ref="${ref}"/>`);
  part.content = new TextEncoder().encode(xml);
  return new Uint8Array(CFB.write(zip, { fileType: 'zip', compression: true, type: 'array' }) as ArrayBuffer);
}

/** A workbook's bytes with one more part in its archive: `inflated` bytes of blanks, deflated to a few KB. */
export function workbookWithPart(bytes: Uint8Array, inflated: number): Uint8Array<ArrayBuffer> {
  const zip = CFB.read(bytes, { type: 'array' });
  CFB.utils.cfb_add(zip, 'xl/media/padding.xml', new Uint8Array(inflated).fill(0x20));
  return new Uint8Array(CFB.write(zip, { fileType: 'zip', compression: true, type: 'array' }) as ArrayBuffer);
}
