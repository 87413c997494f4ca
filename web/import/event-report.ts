// Reading the race-management hub's official Event Report workbook: one sheet per race with the start (signal,
// committee-boat and pin positions, each boat's distance to the line and status) and the finishes.
import { read, utils, type WorkSheet } from '@e965/xlsx';
import { isInRangeLatLon, type LatLon } from '../core/geo';
import type {
  Cell,
  EventReport,
  ReportFinish,
  ReportRace,
  ReportStart,
  ReportStartBoat,
  ReportStartLines,
  SheetRows,
} from '../core/report-records';

/** "Race", optional blanks and the race's digits at the start of a sheet name, any case. */
export const RACE_SHEET = /^race\s*(\d+)/i;

export const NOT_A_REPORT =
  'This is not a standard DoroZuded Event Report (no "Race N" sheets). The "Regatta Debrief" export has a different format and is not supported.';

const cellText = (v: unknown): string => (v == null ? '' : String(v));
const labelOf = (row: readonly Cell[] | undefined): string => cellText(row?.[0]).trim();
const empty = (v: unknown): boolean => v == null || v === '';
const orNull = (v: Cell | undefined): Cell => (empty(v) ? null : (v as Cell));

/** A decimal number from a cell: numbers as they are, text by its leading numeric part; null when none. */
function decimal(v: Cell | undefined, missing: string): number | null {
  if (v == null || v === '' || v === missing) return null;
  const n = typeof v === 'number' ? v : parseFloat(String(v));
  return Number.isFinite(n) ? n : null;
}

/** Two numbers separated by one comma, in any range; null otherwise. */
function latLonNumbers(value: unknown): LatLon | null {
  if (typeof value !== 'string' || value === '') return null;
  const parts = value.split(',');
  if (parts.length !== 2) return null;
  const [lat, lon] = parts.map((p) => parseFloat(p.trim()));
  return Number.isFinite(lat) && Number.isFinite(lon) ? { lat, lon } : null;
}

/**
 * "55.700, 12.600" -> { lat: 55.7, lon: 12.6 }; anything but two numbers separated by one comma gives null, and so
 * does a position outside ±90° latitude or ±180° longitude.
 */
export function parseLatLon(value: unknown): LatLon | null {
  const p = latLonNumbers(value);
  return p && isInRangeLatLon(p.lat, p.lon) ? p : null;
}

/** A workbook larger than this is refused before it is parsed (bytes); real reports are well under 1 MB. */
export const MAX_REPORT_BYTES = 20 * 1024 * 1024;

/**
 * The race number of a sheet: the digits right after "Race". A copy such as "Race 1 (2)" stays race 1 and a
 * year elsewhere in the name does not become part of the number.
 */
export function raceNumberOf(sheetName: string): number | null {
  const m = RACE_SHEET.exec(sheetName);
  const n = m ? Number(m[1]) : 0;
  return n > 0 ? n : null;
}

function lastIndexOfLabel(rows: SheetRows, label: string): number {
  for (let i = rows.length - 1; i >= 0; i--) if (labelOf(rows[i]) === label) return i;
  return -1;
}

function parseStart(rows: SheetRows): ReportStart {
  const start: ReportStart = { number: null, date: null, prepSignal: null, startTime: null, boatLoc: null, pinLoc: null, boats: [] };
  const from = lastIndexOfLabel(rows, 'Starts') + 1;
  const finishes = lastIndexOfLabel(rows, 'Finishes');
  let boatsFrom = -1;
  for (let i = from; i < rows.length; i++) {
    const row = rows[i] ?? [];
    const label = labelOf(row);
    const value = row[1] ?? null;
    if (label === 'Start #') start.number = value;
    else if (label === 'Date') start.date = value;
    else if (label === 'Preparatory Signal Used') start.prepSignal = value;
    else if (label === 'Start Time') start.startTime = value;
    else if (label === 'Boat Location' || label === 'Pin Location') {
      const p = latLonNumbers(value);
      const kept = p && isInRangeLatLon(p.lat, p.lon) ? p : null;
      if (p && !kept) start.outOfRange = (start.outOfRange ?? 0) + 1;
      if (label === 'Boat Location') start.boatLoc = kept;
      else start.pinLoc = kept;
    }
    else if (label === 'Sail Number') {
      boatsFrom = i + 1;
      break;
    }
    if (i === finishes) break;
  }
  if (boatsFrom < 0) return start;
  for (let i = boatsFrom; i < rows.length; i++) {
    const row = rows[i] ?? [];
    const label = labelOf(row);
    if (label === '' || label === 'Finishes') break;
    start.boats.push({
      sail: label,
      name: orNull(row[1]),
      status: empty(row[2]) ? '' : (row[2] as Cell),
      dtl: decimal(row[3], '--'),
    });
  }
  return start;
}

function parseFinishes(rows: SheetRows): ReportFinish[] {
  const at = lastIndexOfLabel(rows, 'Finishes');
  if (at < 0) return [];
  let header = -1;
  for (let i = at + 1; i <= at + 3 && i < rows.length; i++) {
    const row = rows[i] ?? [];
    if (cellText(row[3]).includes('Total Time') || cellText(row[1]) === 'Sail Number') {
      header = i;
      break;
    }
  }
  if (header < 0) return [];
  const out: ReportFinish[] = [];
  for (let i = header + 1; i < rows.length; i++) {
    const row = rows[i] ?? [];
    const label = labelOf(row);
    if (label === '' && empty(row[1])) break;
    out.push({
      rank: label === '' ? null : label,
      sail: orNull(row[1]),
      name: orNull(row[2]),
      totalTime: orNull(row[3]),
      finishTime: orNull(row[4]),
      maxSpeedKts: decimal(row[5], '---'),
      distanceKm: decimal(row[6], '---'),
    });
  }
  return out;
}

/** The report from a map of sheet name -> rows; sheets that are not race sheets are left out. */
export function parseEventReport(sheets: Record<string, SheetRows>): EventReport {
  const names = Object.keys(sheets).filter((n) => RACE_SHEET.test(n));
  // Stable: sheets of the same number keep the workbook's order.
  const ordered = names
    .map((name, i) => ({ name, i, n: raceNumberOf(name) ?? 0 }))
    .sort((a, b) => a.n - b.n || a.i - b.i);
  const report: EventReport = { regatta: null, division: null, startDate: null, appVersion: null, races: [] };
  for (const { name } of ordered) {
    const rows = sheets[name] ?? [];
    for (const row of rows.slice(0, 6)) {
      if (!row) continue;
      const label = labelOf(row);
      const value = row[1];
      if (!empty(value)) {
        if (label === 'Regatta' && report.regatta === null) report.regatta = String(value);
        else if (label === 'Division' && report.division === null) report.division = String(value);
        else if (label === 'Regatta Start Date' && report.startDate === null) report.startDate = value as Cell;
      }
      const fourth = cellText(row[3]);
      if (report.appVersion === null && fourth.startsWith('App Version')) {
        report.appVersion = fourth.replace('App Version:', '').trim();
      }
    }
    report.races.push({ raceNumber: raceNumberOf(name), sheet: name, start: parseStart(rows), finishes: parseFinishes(rows) });
  }
  return report;
}

/** A workbook whose parts inflate to more than this is refused before it is read (bytes). */
export const MAX_REPORT_INFLATED_BYTES = 16 * 1024 * 1024;
/** Sheets with cells beyond these are refused; a race sheet has some hundred rows and a few columns. */
export const MAX_SHEET_ROWS = 10000;
export const MAX_SHEET_COLUMNS = 100;

const mb = (n: number) => (n / (1024 * 1024)).toFixed(1);

/**
 * The bytes the parts of a zip inflate to, counted by inflating them (sizes the archive declares can lie), stopped
 * once past `limit`; null when the bytes are not a zip archive the count can walk.
 */
async function inflatedSize(data: Uint8Array, limit: number): Promise<number | null> {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const u16 = (at: number) => (at + 2 <= data.length ? view.getUint16(at, true) : -1);
  const u32 = (at: number) => (at + 4 <= data.length ? view.getUint32(at, true) : -1);
  if (u32(0) !== 0x04034b50) return null;
  let end = -1;
  for (let i = data.length - 22; i >= Math.max(0, data.length - 22 - 0xffff); i--) {
    if (u32(i) === 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end < 0) return null;
  const count = u16(end + 10);
  let at = u32(end + 16);
  let total = 0;
  for (let n = 0; n < count; n++) {
    if (u32(at) !== 0x02014b50) return null;
    const method = u16(at + 10);
    const size = u32(at + 20);
    const local = u32(at + 42);
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    if (u32(local) !== 0x04034b50) return null;
    const from = local + 30 + u16(local + 26) + u16(local + 28);
    const part = data.subarray(from, size === 0xffffffff ? data.length : Math.min(data.length, from + size));
    if (method === 0) total += part.length;
    else if (method === 8) total += await inflatedBytes(part, limit - total);
    if (total > limit) return total;
  }
  return total;
}

/** The bytes a raw deflate stream inflates to, counted as they come; stops once past `limit`. */
async function inflatedBytes(part: Uint8Array, limit: number): Promise<number> {
  const reader = new Blob([part as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  let n = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return n;
      n += value.byteLength;
      if (n > limit) return n;
    }
  } catch {
    // A damaged stream: the workbook reader says what is wrong with it.
    return n;
  } finally {
    // Cancelling a stream that ended or failed may reject with the failure already answered above.
    void reader.cancel().catch(() => {});
  }
}

/** The sheet's range cut to the cells it holds; throws when they reach beyond the rows and columns a report has. */
function boundSheet(name: string, sheet: WorkSheet): void {
  let rows = -1;
  let cols = -1;
  for (const key of Object.keys(sheet)) {
    if (key.startsWith('!')) continue;
    const { r, c } = utils.decode_cell(key);
    if (r > rows) rows = r;
    if (c > cols) cols = c;
  }
  if (rows + 1 > MAX_SHEET_ROWS || cols + 1 > MAX_SHEET_COLUMNS) {
    const where = rows + 1 > MAX_SHEET_ROWS ? `more than ${MAX_SHEET_ROWS.toLocaleString('en')} rows` : `cells in column ${(cols + 1).toLocaleString('en')}`;
    throw new Error(
      `Sheet "${name}" has ${where}; a DoroZuded Event Report sheet is far smaller, and sheets beyond ${MAX_SHEET_ROWS.toLocaleString('en')} rows or ${MAX_SHEET_COLUMNS} columns are not read.`,
    );
  }
  const declared = sheet['!ref'];
  if (!declared) return;
  // A declared range can claim the whole sheet while holding a few cells: what is turned into rows is what is there.
  const range = utils.decode_range(declared);
  range.e.r = Math.max(range.s.r, Math.min(range.e.r, rows));
  range.e.c = Math.max(range.s.c, Math.min(range.e.c, cols));
  sheet['!ref'] = utils.encode_range(range);
}

/**
 * The rows of every sheet of the workbook; throws when its bytes inflate to too many, it holds sheets larger than a
 * report has, is not a workbook, or has no race sheet.
 */
export async function readReportSheets(data: Uint8Array): Promise<Record<string, SheetRows>> {
  const inflated = await inflatedSize(data, MAX_REPORT_INFLATED_BYTES);
  if (inflated !== null && inflated > MAX_REPORT_INFLATED_BYTES) {
    throw new Error(
      `This workbook unpacks to more than ${mb(MAX_REPORT_INFLATED_BYTES)} MB; a DoroZuded Event Report is far smaller, and workbooks that large are not read.`,
    );
  }
  // One row past the limit tells a sheet that is too long without reading all of it.
  const book = read(data, { type: 'array', cellFormula: false, cellHTML: false, cellStyles: false, sheetRows: MAX_SHEET_ROWS + 1 });
  if (!book.SheetNames.some((n) => RACE_SHEET.test(n))) throw new Error(NOT_A_REPORT);
  const sheets: Record<string, SheetRows> = {};
  for (const name of book.SheetNames) {
    const sheet = book.Sheets[name];
    if (sheet) boundSheet(name, sheet);
    sheets[name] = sheet ? utils.sheet_to_json<Cell[]>(sheet, { header: 1, blankrows: true, defval: null, raw: true }) : [];
  }
  return sheets;
}

/** The script beside the page that runs `readReportSheets` (built from report-worker.ts). */
export const REPORT_WORKER_FILE = 'report-worker.js';

/** What the worker answers: the sheets' rows, or the message of the refusal. */
export type ReportWorkerAnswer = { sheets: Record<string, SheetRows> } | { error: string };

/**
 * `readReportSheets` in a worker, so that a large workbook does not hold up the page; the same call in place where
 * there are no workers (Node) or the worker cannot be started.
 */
function readSheetsOffPage(data: Uint8Array): Promise<Record<string, SheetRows>> {
  if (typeof Worker === 'undefined' || typeof document === 'undefined') return readReportSheets(data);
  let worker: Worker;
  try {
    worker = new Worker(new URL(REPORT_WORKER_FILE, document.baseURI));
  } catch (err) {
    console.warn('The workbook reader could not be started; reading in the page', err);
    return readReportSheets(data);
  }
  return new Promise((resolve, reject) => {
    worker.onmessage = (e: MessageEvent<ReportWorkerAnswer>) => {
      worker.terminate();
      if ('error' in e.data) reject(new Error(e.data.error));
      else resolve(e.data.sheets);
    };
    // The script did not load, the worker broke down or its answer cannot be read: the page reads the workbook itself.
    const inPage = (why: string) => {
      worker.terminate();
      console.warn('The workbook reader failed; reading in the page:', why);
      readReportSheets(data).then(resolve, reject);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      inPage(e.message || 'its script did not load');
    };
    worker.onmessageerror = () => inPage('its answer could not be read');
    // A copy goes over, so the caller's bytes stay usable.
    const copy = data.slice();
    worker.postMessage(copy, [copy.buffer]);
  });
}

/**
 * Reads the workbook's bytes; throws when they are too many, inflate to too many, hold sheets larger than a report
 * has, are not a workbook, or it has no race sheet.
 */
export async function readEventReport(bytes: Uint8Array | ArrayBuffer): Promise<EventReport> {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (data.byteLength > MAX_REPORT_BYTES) {
    throw new Error(
      `This file is ${mb(data.byteLength)} MB; a DoroZuded Event Report is far smaller, and files above ${mb(MAX_REPORT_BYTES)} MB are not read.`,
    );
  }
  return parseEventReport(await readSheetsOffPage(data));
}

/** The start lines of the races whose start has both ends. */
export function reportStartLines(report: EventReport): ReportStartLines {
  const lines: ReportStartLines = {};
  for (const r of report.races) {
    const { boatLoc: rc, pinLoc: pin } = r.start;
    if (rc && pin) lines[String(r.raceNumber)] = { rc: [rc.lon, rc.lat], pin: [pin.lon, pin.lat] };
  }
  return lines;
}
