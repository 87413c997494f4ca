// The telemetry service's answers checked where they enter the page: a record of the wrong shape is refused with a
// message naming the answer and the field, before any of it is used; course mark positions off the earth are left
// out and said so. Fields not checked here pass through untouched.
import { isInRangeLatLon, outOfRangeNote } from './geo';
import { CellRows } from './cell-rows';
import type { CoursesAnswer, RacingSummary, TelemetryPage } from './telemetry-records';

/** Race times are milliseconds since 1970 within these years; seconds since 1970 fall far below. */
const EARLIEST_TIME_MS = Date.UTC(2000, 0, 1);
const LATEST_TIME_MS = Date.UTC(2100, 0, 1);
const SECONDS_FROM = EARLIEST_TIME_MS / 1000;
const SECONDS_TO = LATEST_TIME_MS / 1000;

/** The columns a page with rows must name. */
const PAGE_COLUMNS = ['ts', 'sn', 'latitude', 'longitude'] as const;

type Rec = Record<string, unknown>;

const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);

/** What a value is, in words: "a text", "a list", "the number 1e+308". */
function kindOf(v: unknown): string {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'a list';
  if (typeof v === 'string') return `a text (${JSON.stringify(v.length > 24 ? `${v.slice(0, 24)}…` : v)})`;
  if (typeof v === 'number') return Number.isFinite(v) ? `the number ${v}` : `the number ${String(v)}`;
  if (typeof v === 'object') return 'a record';
  return `a ${typeof v}`;
}

const refuse = (answer: string, where: string, problem: string): never => {
  throw new Error(`The ${answer} answer cannot be used: ${where} ${problem}.`);
};

function listAt(answer: string, where: string, v: unknown): unknown[] | null {
  if (v === undefined || v === null) return null;
  if (!Array.isArray(v)) refuse(answer, where, `is ${kindOf(v)}, not a list`);
  return v as unknown[];
}

function recordAt(answer: string, where: string, v: unknown): Rec {
  if (!isRecord(v)) refuse(answer, where, `is ${kindOf(v)}, not a record`);
  return v as Rec;
}

function textAt(answer: string, where: string, v: unknown, optional: boolean): void {
  if (optional && (v === undefined || v === null)) return;
  if (typeof v !== 'string') refuse(answer, where, `is ${kindOf(v)}, not a text`);
}

function numberAt(answer: string, where: string, v: unknown): number | null {
  if (v === undefined || v === null) return null;
  if (typeof v !== 'number' || !Number.isFinite(v)) refuse(answer, where, `is ${kindOf(v)}, not a finite number`);
  return v as number;
}

function timeAt(answer: string, where: string, v: unknown): number | null {
  const t = numberAt(answer, where, v);
  if (t === null) return null;
  if (t >= SECONDS_FROM && t < SECONDS_TO) refuse(answer, where, `is ${t}: seconds, where milliseconds since 1970 are expected`);
  if (t < EARLIEST_TIME_MS || t >= LATEST_TIME_MS)
    refuse(answer, where, `is ${t}: not a time between the years 2000 and 2100 in milliseconds since 1970`);
  return t;
}

/**
 * The racing summary, its records checked: `divisions` a list of records with a text `division` and a list of
 * `races`; each race's numbers finite, its `begin`, `start` and `end` times in milliseconds in this century, at least
 * one of `begin` and `start`, and begin ≤ start < end. Throws the user's message naming the field otherwise.
 */
export function checkRacingSummary(answer: unknown): RacingSummary {
  const A = 'racing summary';
  const summary = recordAt(A, 'the answer', answer);
  for (const key of ['name', 'eventName'] as const) textAt(A, `\`${key}\``, summary[key], true);
  if (summary.event !== undefined && summary.event !== null) {
    textAt(A, '`event.name`', recordAt(A, '`event`', summary.event).name, true);
  }
  const divisions = listAt(A, '`divisions`', summary.divisions) ?? [];
  divisions.forEach((d, i) => {
    const division = recordAt(A, `division ${i + 1} of \`divisions\``, d);
    textAt(A, `\`division\` of division ${i + 1}`, division.division, false);
    const name = `division "${division.division as string}"`;
    const races = listAt(A, `\`races\` of ${name}`, division.races) ?? [];
    races.forEach((r, j) => {
      const at = (field: string) => `\`${field}\` of race ${j + 1} of ${name}`;
      const race = recordAt(A, `race ${j + 1} of ${name}`, r);
      numberAt(A, at('race_number'), race.race_number);
      numberAt(A, at('start_number'), race.start_number);
      const begin = timeAt(A, at('begin'), race.begin);
      const start = timeAt(A, at('start'), race.start);
      const end = timeAt(A, at('end'), race.end);
      if (begin === null && start === null) refuse(A, `race ${j + 1} of ${name}`, 'has neither `begin` nor `start`');
      if (begin !== null && start !== null && start < begin) refuse(A, at('start'), `is before its \`begin\``);
      const from = start ?? begin;
      if (end !== null && from !== null && end <= from) refuse(A, at('end'), `is not after its \`${start !== null ? 'start' : 'begin'}\``);
    });
  });
  return summary as RacingSummary;
}

/**
 * The course answer, its records checked: `courses` a list of records with a text `division` and a list of `marks`,
 * each mark a record with a finite `mark_index` and a text `achievement_type` when given. A mark's position that is
 * not two numbers on the earth is left out of the mark (the mark stays, known by its tracker) and counted in
 * `notes`. Throws the user's message naming the field otherwise.
 */
export function checkCoursesAnswer(answer: unknown): CoursesAnswer {
  const A = 'course';
  const body = recordAt(A, 'the answer', answer);
  const courses = listAt(A, '`courses`', body.courses) ?? [];
  let dropped = 0;
  const checked = courses.map((c, i) => {
    const course = recordAt(A, `course ${i + 1} of \`courses\``, c);
    textAt(A, `\`division\` of course ${i + 1}`, course.division, true);
    const marks = listAt(A, `\`marks\` of course ${i + 1}`, course.marks);
    if (!marks) return course;
    const kept = marks.map((m, j) => {
      const at = (field: string) => `\`${field}\` of mark ${j + 1} of course ${i + 1}`;
      const mark = recordAt(A, `mark ${j + 1} of course ${i + 1}`, m);
      if (mark.sn !== undefined && mark.sn !== null && typeof mark.sn !== 'string') numberAt(A, at('sn'), mark.sn);
      textAt(A, at('achievement_type'), mark.achievement_type, true);
      numberAt(A, at('mark_index'), mark.mark_index);
      const placed = mark.lat !== undefined || mark.lon !== undefined;
      if (!placed || isInRangeLatLon(mark.lat, mark.lon)) return mark;
      dropped += 1;
      const { lat: _lat, lon: _lon, ...rest } = mark;
      return rest;
    });
    return { ...course, marks: kept };
  });
  const out = { ...body, courses: checked } as CoursesAnswer;
  if (dropped > 0) {
    const note = `Course answer: ${outOfRangeNote(dropped)} from its marks.`;
    console.warn(note);
    out.notes = [note];
  }
  return out;
}

/**
 * A page of telemetry rows, its shape checked: `Rows` a list of lists (or the engine's cells), and a page with rows
 * names its columns in `Fields`, a list of texts holding ts, sn, latitude and longitude. The cells themselves are
 * screened where the race is built. Throws the user's message naming the field otherwise.
 */
export function checkTelemetryPage(answer: unknown): TelemetryPage {
  const A = 'telemetry page';
  const page = recordAt(A, 'the answer', answer);
  const rows = page.Rows;
  if (!(rows instanceof CellRows)) {
    if (rows === undefined || rows === null) refuse(A, '`Rows`', 'is missing');
    const list = listAt(A, '`Rows`', rows)!;
    const bad = list.findIndex((r) => !Array.isArray(r));
    if (bad >= 0) refuse(A, `row ${bad + 1} of \`Rows\``, `is ${kindOf(list[bad])}, not a list`);
  }
  if ((rows as { length: number }).length === 0 && (page.Fields === undefined || page.Fields === null)) {
    return page as TelemetryPage;
  }
  if (page.Fields === undefined || page.Fields === null) refuse(A, '`Fields` (the column names)', 'is missing');
  const fields = listAt(A, '`Fields`', page.Fields)!;
  const bad = fields.findIndex((f) => typeof f !== 'string');
  if (bad >= 0) refuse(A, `column ${bad + 1} of \`Fields\``, `is ${kindOf(fields[bad])}, not a text`);
  const missing = PAGE_COLUMNS.filter((c) => !fields.includes(c));
  if (missing.length > 0) refuse(A, '`Fields`', `has no ${missing.map((c) => `"${c}"`).join(', ')} column`);
  return page as TelemetryPage;
}
