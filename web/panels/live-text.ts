// Texts of the live stream panel, kept apart from the DOM: the race clock, the wall clock, the race options and the
// regatta card's figures.
import type { RaceRecord } from '../core/telemetry-records';
import type { Fleet } from '../core/race-records';

const two = (n: number): string => String(n).padStart(2, '0');

/** Race clock of `ts` against the gun `gunTs` (ms): sign, minutes (never wrapped into hours), seconds; +05:07. */
export function formatTime(ts: number, gunTs: number): string {
  const d = ts - gunTs;
  const s = Math.floor(Math.abs(d) / 1000);
  return `${d < 0 ? '-' : '+'}${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

const LOCAL_TIME_OPTIONS: Intl.DateTimeFormatOptions = {
  hour12: false,
  weekday: 'short',
  year: 'numeric',
  month: 'short',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
};
// Making a formatter is most of the cost of `toLocaleString`, and the clock asks for one on every tick.
const localTimeFormats = new Map<string, Intl.DateTimeFormat>();

/** Wall-clock text of a time (ms) in the platform's locale and time zone, 24-hour clock. */
export function formatLocalTime(ts: number, locale?: string): string {
  const key = locale ?? '';
  let format = localTimeFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, LOCAL_TIME_OPTIONS);
    localTimeFormats.set(key, format);
  }
  const date = new Date(ts);
  // The platform's own text for a time it cannot show.
  return Number.isNaN(date.getTime()) ? date.toLocaleString(locale, LOCAL_TIME_OPTIONS) : format.format(date);
}

function sharesRaceNumber(races: readonly RaceRecord[], race: RaceRecord): boolean {
  let n = 0;
  for (const r of races) if (r.race_number === race.race_number) n++;
  return n > 1;
}

/** The race selector's text for race `index`: cache icon, race number, start number, missing start, cached. */
export function raceOptionText(races: readonly RaceRecord[], index: number, cached: boolean): string {
  const race = races[index];
  const hasNumber = race.race_number !== null && race.race_number !== undefined;
  let text = `${cached ? '⚡' : '☁️'} Race ${hasNumber ? race.race_number : index + 1}`;
  if (sharesRaceNumber(races, race) && race.start_number) text += ` · start ${race.start_number}`;
  if (race.start === null || race.start === undefined) text += ' · no start time';
  if (cached) text += ' (cached)';
  return text;
}

/** The regatta card's "Races" figure for the active race. */
export function regattaRacesText(races: readonly RaceRecord[], activeIndex: number | null | undefined): string {
  if (races.length === 0) return '—';
  const index = activeIndex ?? 0;
  const race = races[index] as RaceRecord | undefined;
  const number = race?.race_number;
  if (race && number !== null && number !== undefined) {
    const distinct = new Set(races.map((r) => r.race_number).filter((n) => n !== null && n !== undefined)).size;
    const start =
      sharesRaceNumber(races, race) && race.start_number !== null && race.start_number !== undefined
        ? ` (start ${race.start_number})`
        : '';
    return `Race ${number}${start} of ${distinct || races.length}`;
  }
  return `Race ${index + 1} of ${races.length}`;
}

/** The regatta card's "Boats" figure: entries that are neither marks nor committee boats. */
export function boatCountText(fleet: Fleet | null | undefined): string {
  let n = 0;
  for (const key in fleet ?? {}) {
    const e = fleet![key];
    if (!e.isMark && !e.isRC) n++;
  }
  return n === 0 ? '—' : String(n);
}

export interface CourseNoticeInputs {
  courseAvailable: boolean | null | undefined;
  reportStartLines: object | null | undefined;
  /** Flags of the service's tracks and of the fleet entries. */
  devices: Iterable<{ isMark?: boolean; isRC?: boolean }>;
}

/** The "no course data" notice shows only over boat tracks, when nothing at all tells where the course is. */
export function courseNoticeShown(inputs: CourseNoticeInputs): boolean {
  if (inputs.courseAvailable === true) return false;
  if (inputs.reportStartLines && Object.keys(inputs.reportStartLines).length > 0) return false;
  let any = false;
  for (const d of inputs.devices) {
    if (d.isMark || d.isRC) return false;
    any = true;
  }
  // It says that boat tracks replay: not while none is loaded.
  return any;
}
