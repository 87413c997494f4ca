import { describe, expect, it } from 'vitest';
import { raceSheet, workbook, declaringRange, workbookWithPart, type Row } from './testing/report-workbook';
import {
  MAX_REPORT_INFLATED_BYTES,
  MAX_SHEET_COLUMNS,
  MAX_SHEET_ROWS,
  parseEventReport,
  parseLatLon,
  raceNumberOf,
  readEventReport,
  reportStartLines,
} from './event-report';
import type { SheetRows } from '../core/report-records';

describe('parseLatLon', () => {
  it.each([
    ['55.700, 12.600', { lat: 55.7, lon: 12.6 }],
    [' -33.9 ,151.2 ', { lat: -33.9, lon: 151.2 }],
    ['55.7N, 12.6E', { lat: 55.7, lon: 12.6 }],
    ['55,7, 12,6', null],
    ['55.7', null],
    ['55.7, east', null],
    ['', null],
    [55.7, null],
    [null, null],
    // Out of range: not a position on the earth.
    ['555.7, 1200.6', null],
    ['-999, 12', null],
    ['90.0001, 0', null],
    ['0, -180.5', null],
    ['90, -180', { lat: 90, lon: -180 }],
  ])('%j -> %j', (value, parsed) => {
    expect(parseLatLon(value)).toEqual(parsed);
  });
});

describe('raceNumberOf', () => {
  it.each([
    ['Race 1', 1],
    ['race2', 2],
    ['RACE 10', 10],
    ['Race 3 (A)', 3],
    ['Race 1 (2)', 1],
    ['Race 4 2026', 4],
    ['Race 0', null],
  ])('%s -> %s', (name, n) => {
    expect(raceNumberOf(name)).toBe(n);
  });
});

describe('parseEventReport', () => {
  it('reads the typical sheet into its header, start line, start boat and finisher', () => {
    const report = parseEventReport({ 'Race 1': raceSheet() as SheetRows });
    expect(report).toEqual({
      regatta: 'Spring Cup',
      division: 'J70',
      startDate: '2026-05-01',
      appVersion: '3.2',
      races: [
        {
          raceNumber: 1,
          sheet: 'Race 1',
          start: {
            number: 1,
            date: null,
            prepSignal: null,
            startTime: '11:05:00',
            boatLoc: { lat: 55.7, lon: 12.6 },
            pinLoc: { lat: 55.702, lon: 12.599 },
            boats: [{ sail: 'DEN 12', name: 'Blue', status: 'OCS', dtl: -3.2 }],
          },
          finishes: [
            { rank: '1', sail: 'DEN 12', name: 'Blue', totalTime: '00:45:12', finishTime: '11:50:12', maxSpeedKts: 9.8, distanceKm: 6.512 },
          ],
        },
      ],
    });
    expect(reportStartLines(report)).toEqual({ '1': { rc: [12.6, 55.7], pin: [12.599, 55.702] } });
  });

  it('orders race sheets by number, ignores other sheets and takes header fields from the first sheet that has them', () => {
    const later = raceSheet();
    later[0] = ['Regatta', '', null, 'App Version: 9'];
    const report = parseEventReport({
      Summary: [['Regatta', 'Wrong']],
      'Race 10': raceSheet() as SheetRows,
      'Race 2': [['Regatta', null], ['Division', 'Open']] as SheetRows,
      'Race 9': later as SheetRows,
    });
    expect(report.races.map((r) => r.raceNumber)).toEqual([2, 9, 10]);
    expect([report.regatta, report.division, report.appVersion]).toEqual(['Spring Cup', 'Open', '9']);
    expect(report.races[0]).toEqual({
      raceNumber: 2,
      sheet: 'Race 2',
      start: { number: null, date: null, prepSignal: null, startTime: null, boatLoc: null, pinLoc: null, boats: [] },
      finishes: [],
    });
  });

  it.each([
    ['"--", empty and text distances', { boats: [['A', null, null, '--'], ['B', 'Bee', 'DNS', ''], ['C', 'Cee', 'ocs', 'n/a'], ['D', 'Dee', '', 4]] }, (r: ReturnType<typeof parseEventReport>) =>
      expect(r.races[0].start.boats).toEqual([
        { sail: 'A', name: null, status: '', dtl: null },
        { sail: 'B', name: 'Bee', status: 'DNS', dtl: null },
        { sail: 'C', name: 'Cee', status: 'ocs', dtl: null },
        { sail: 'D', name: 'Dee', status: '', dtl: 4 },
      ])],
    ['"---" figures of a finisher', { finishes: [[2, 'GBR 1', null, null, null, '---', '---'], [null, 'DNF 1', 'x']] }, (r: ReturnType<typeof parseEventReport>) =>
      expect(r.races[0].finishes).toEqual([
        { rank: '2', sail: 'GBR 1', name: null, totalTime: null, finishTime: null, maxSpeedKts: null, distanceKm: null },
        { rank: null, sail: 'DNF 1', name: 'x', totalTime: null, finishTime: null, maxSpeedKts: null, distanceKm: null },
      ])],
    ['no pin location', { pin: null }, (r: ReturnType<typeof parseEventReport>) => {
      expect(r.races[0].start.pinLoc).toBeNull();
      expect(reportStartLines(r)).toEqual({});
    }],
    ['a location in decimal commas', { boat: '55,7, 12,6' }, (r: ReturnType<typeof parseEventReport>) => expect(reportStartLines(r)).toEqual({})],
  ])('%s', (_name, over, check) => {
    check(parseEventReport({ 'Race 1': raceSheet(over) as SheetRows }));
  });

  it('reads no finishes when the header stands four rows below "Finishes", and starts after the last "Starts"', () => {
    const rows: Row[] = [
      ['Starts'], ['Start Time', 'early'], ['Starts'], ['Start Time', '12:00:00'], ['Start Time', '12:10:00'],
      ['Finishes'], [], [], [], ['Rank', 'Sail Number', 'Boat', 'Total Time'], [1, 'DEN 1', 'A', '1:00:00'],
    ];
    const race = parseEventReport({ 'Race 5': rows as SheetRows }).races[0];
    expect(race.start.startTime).toBe('12:10:00');
    expect(race.finishes).toEqual([]);
  });
});

describe('readEventReport', () => {
  it('reads a generated workbook', async () => {
    const report = await readEventReport(workbook({ Summary: [['x']], 'Race 2': raceSheet(), 'Race 10': raceSheet({ pin: null }) }));
    expect(report.races.map((r) => r.raceNumber)).toEqual([2, 10]);
    expect(report.races[0].start.boats[0]).toEqual({ sail: 'DEN 12', name: 'Blue', status: 'OCS', dtl: -3.2 });
    expect(report.races[0].finishes[0].distanceKm).toBe(6.512);
    expect(Object.keys(reportStartLines(report))).toEqual(['2']);
  });

  const NOT_A_REPORT_TEXT =
    'This is not a standard DoroZuded Event Report (no "Race N" sheets). The "Regatta Debrief" export has a ' +
    'different format and is not supported.';

  it.each([
    ['a workbook without race sheets', () => workbook({ 'Regatta Debrief': [['Boat', 'Speed']] })],
    ['a text file', () => new TextEncoder().encode('Sail, Boat\nDEN 12, Blue\n')],
    ['an empty file', () => new Uint8Array(0)],
  ])('refuses %s in the words the user is shown', async (_name, bytes) => {
    await expect(readEventReport(bytes())).rejects.toThrow(new Error(NOT_A_REPORT_TEXT));
  });

  it("passes on the workbook reader's own refusal of a damaged workbook", async () => {
    await expect(readEventReport(new Uint8Array([0x50, 0x4b, 3, 4, 9, 9, 9, 9]))).rejects.toThrow(Error);
  });

  it('reads the cells a sheet holds, not the whole sheet its range declares', async () => {
    const bytes = declaringRange(workbook({ 'Race 1': raceSheet() }), 'A1:XFD1048576');
    expect(bytes.length).toBeLessThan(20000);
    const report = await readEventReport(bytes);
    expect(report.races[0].start.boats.map((b) => b.sail)).toEqual(['DEN 12']);
    expect(reportStartLines(report)['1']).toEqual({ rc: [12.6, 55.7], pin: [12.599, 55.702] });
  });

  const long = [...raceSheet(), ...Array.from({ length: MAX_SHEET_ROWS }, (_, i) => [null, i])];
  const wide = raceSheet({ boats: [['DEN 12', ...new Array(MAX_SHEET_COLUMNS).fill('x')]] });
  it.each([
    ['a part that inflates past the limit', () => workbookWithPart(workbook({ 'Race 1': raceSheet() }), MAX_REPORT_INFLATED_BYTES + 1),
      'This workbook unpacks to more than 16.0 MB; a DoroZuded Event Report is far smaller, and workbooks that large are not read.'],
    ['a sheet of more rows than a report has', () => workbook({ 'Race 1': long }),
      'Sheet "Race 1" has more than 10,000 rows; a DoroZuded Event Report sheet is far smaller, and sheets beyond 10,000 rows or 100 columns are not read.'],
    ['a sheet of more columns than a report has', () => workbook({ 'Race 2': raceSheet(), 'Race 1': wide }),
      'Sheet "Race 1" has cells in column 101; a DoroZuded Event Report sheet is far smaller, and sheets beyond 10,000 rows or 100 columns are not read.'],
  ])('refuses %s in words', async (_what, bytes, message) => {
    await expect(readEventReport(bytes())).rejects.toThrow(new Error(message));
  });

  it('reads a workbook just inside the limits', async () => {
    const rows = [...raceSheet(), ...Array.from({ length: MAX_SHEET_ROWS - raceSheet().length }, (_, i) => [null, i])];
    const bytes = workbookWithPart(workbook({ 'Race 1': rows }), MAX_REPORT_INFLATED_BYTES - 4 * 1024 * 1024);
    const report = await readEventReport(bytes);
    expect(report.races[0].start.boats.map((b) => b.sail)).toEqual(['DEN 12']);
  });
});
