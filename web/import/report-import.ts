// The header's "📊 Report" button: import an official Event Report workbook, publish it for the map and the start
// analysis, feed its start lines into the course store when the event has no course definition, and show it.
import { outOfRangeNote } from '../core/geo';
import { escapeHtml } from '../core/html';
import type { Cell, EventReport, ReportFinish, ReportRace, ReportStartBoat } from '../core/report-records';
import { readEventReport, reportStartLines } from './event-report';
import { BAD_FIGURE, GOOD_FIGURE, MUTED, REMOVE_TEXT, SOFT_TEXT } from '../ui/palette';

export const REPORT_FILTERS = [{ name: 'DoroZuded Report', extensions: ['xlsx'] }];
export const REPORT_LABEL = '📊 Report';
const BUSY_LABEL = '⏳ Reading...';
const REPORT_TOOLTIP =
  'Import an official DoroZuded Event Report (.xlsx). Draws the start line on the map and shows a results table — finish order, times, top speed, distance, plus each boat’s distance-to-line and OCS status at the start.';
const BUTTON_STYLE =
  'padding: 7px 12px; border-radius: 6px; cursor: pointer; font-weight: bold; white-space: nowrap; transition: all 0.2s; ' +
  `border: 1px solid rgba(34, 197, 94, 0.5); background: rgba(34, 197, 94, 0.15); color: ${GOOD_FIGURE};`;

export interface ReportStore {
  get(key: 'courseAvailable' | 'eventId' | 'regattaInfo' | 'races'): unknown;
  set(key: 'doroZudedReport' | 'reportStartLines' | 'loadingMessage', value: unknown): void;
}

/** The playback service as the import uses it. */
export interface ReportStreamService {
  currentEventId: string | null;
  currentTs: number;
  seek(ts: number): void;
}

/** The part of the course store the import writes through. */
export interface ReportCourseStore {
  courses: Map<number | null, unknown>;
  _adoptedLegacy: number | null;
  load(raceIndex?: number | null): unknown;
  setPosition(key: string, lat: number, lon: number, role?: string | null, sail?: string | null, raceIndex?: number | null): unknown;
}

export interface ReportHost {
  openFile(options: { multiple: false; filters: { name: string; extensions: string[] }[] }): Promise<string | string[] | null>;
  readBytes(path: string): Promise<Uint8Array>;
}

export interface ApplyDeps {
  store: ReportStore;
  streamService: ReportStreamService | null | undefined;
  getCourseManager: (eventId: string) => ReportCourseStore;
  console?: Pick<Console, 'warn'>;
}

export const NO_EVENT_FOR_REPORT =
  'Load the event (or import its sessions) first: a report adds its start lines to the races on screen.';

const loadedEventId = (deps: ApplyDeps): string =>
  deps.streamService?.currentEventId || (deps.store.get('eventId') as string | null) || '';

/** The number of races of the loaded event, or null when its list is not known. */
function eventRaceCount(store: ReportStore): number | null {
  const races = store.get('races');
  return Array.isArray(races) && races.length > 0 ? races.length : null;
}

/** A race number the loaded event can have: a whole number from 1 up to its race count (when known). */
function plausibleRace(n: number | null, count: number | null): n is number {
  return n !== null && Number.isInteger(n) && n >= 1 && (count === null || n <= count);
}

// Words that many regatta names share and that say nothing about which event it is.
const GENERIC_NAME_WORDS = new Set([
  'the', 'and', 'of', 'race', 'races', 'regatta', 'cup', 'trophy', 'series', 'championship', 'championships',
  'open', 'event', 'week', 'imported', 'session', 'fleet', 'boats',
]);
const nameWords = (text: unknown): string[] =>
  (typeof text === 'string' ? text : '')
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w.length >= 3 && !GENERIC_NAME_WORDS.has(w));

/**
 * Whether the report's regatta is the loaded event, by the words of its name against the loaded event's name and
 * venue: true when they share one, false when both have words and share none, null when it cannot be told (an
 * imported session has no event name of its own).
 */
export function reportMatchesEvent(report: EventReport, info: unknown): boolean | null {
  const loaded = (info && typeof info === 'object' ? info : {}) as { eventName?: unknown; venue?: unknown; class?: unknown };
  if (loaded.class === 'Imported session') return null;
  const theirs = nameWords(report.regatta);
  const ours = new Set([...nameWords(loaded.eventName), ...nameWords(loaded.venue)]);
  if (theirs.length === 0 || ours.size === 0) return null;
  return theirs.some((w) => ours.has(w));
}

/**
 * Whether the report may be imported for the loaded event. Throws the refusal when no event is loaded or none of its
 * races is a race of the event; asks the user when its name does not tell; false when the user said no.
 */
export function acceptReportForEvent(report: EventReport, deps: ApplyDeps & { confirm?: (message: string) => boolean }): boolean {
  if (!loadedEventId(deps)) throw new Error(NO_EVENT_FOR_REPORT);
  const count = eventRaceCount(deps.store);
  if (report.races.length > 0 && !report.races.some((r) => plausibleRace(r.raceNumber, count))) {
    const numbers = report.races.map((r) => (r.raceNumber === null ? `"${r.sheet ?? '?'}"` : String(r.raceNumber)));
    throw new Error(`None of this report's races (${numbers.join(', ')}) is a race of the loaded event, which has ${count} race(s).`);
  }
  const info = deps.store.get('regattaInfo') as { eventName?: unknown } | undefined;
  const matches = reportMatchesEvent(report, info);
  if (matches === true) return true;
  const theirs = report.regatta ? `"${report.regatta}"` : 'an unnamed regatta';
  const ours = typeof info?.eventName === 'string' && info.eventName ? `"${info.eventName}"` : 'the loaded event';
  const question =
    matches === false
      ? `This report is for ${theirs}, which does not look like ${ours}.\n\nImport its start lines for ${ours} anyway?`
      : `This report is for ${theirs}. Selvane cannot tell whether that is ${ours}.\n\nImport its start lines for ${ours}?`;
  return (deps.confirm ?? ((m: string) => window.confirm(m)))(question);
}

/**
 * Publishes the report and, without a course definition, writes its start lines into the course store. Only races
 * whose number the loaded event can have are used; returns the warnings for the import summary.
 */
export function applyEventReport(report: EventReport, deps: ApplyDeps): string[] {
  const { store, streamService } = deps;
  const count = eventRaceCount(store);
  const warnings: string[] = [];
  const used = report.races.filter((r) => plausibleRace(r.raceNumber, count));
  for (const r of report.races) {
    if (used.includes(r)) continue;
    const range = count === null ? '' : ` (it has ${count})`;
    warnings.push(`Sheet "${r.sheet ?? '?'}" is not a race of this event${range}; its start line was not used.`);
  }
  const sheetsOf = new Map<number, string[]>();
  for (const r of used) sheetsOf.set(r.raceNumber as number, [...(sheetsOf.get(r.raceNumber as number) ?? []), r.sheet ?? '?']);
  for (const [n, sheets] of sheetsOf) {
    if (sheets.length > 1)
      warnings.push(`Race ${n} is on ${sheets.length} sheets (${sheets.map((t) => `"${t}"`).join(', ')}); the start line of "${sheets[sheets.length - 1]}" is used.`);
  }
  const dropped = report.races.reduce((n, r) => n + (r.start.outOfRange ?? 0), 0);
  if (dropped) warnings.push(`${outOfRangeNote(dropped)}.`);
  store.set('doroZudedReport', report);
  store.set('reportStartLines', reportStartLines({ ...report, races: used }));
  const eventId = loadedEventId(deps);
  // Records under an empty event id would belong to no event and come back for every later one.
  if (store.get('courseAvailable') === true || !eventId) return warnings;
  try {
    const cm = deps.getCourseManager(eventId);
    for (const race of used) {
      const { boatLoc: rc, pinLoc: pin } = race.start;
      if (!rc || !pin) continue;
      const index = (race.raceNumber as number) - 1;
      // A race not read in this page's life is read first: otherwise the two report ends would replace its whole
      // stored record, hand-placed marks included. The legacy-adoption marker belongs to the race on screen.
      if (!cm.courses.has(index)) {
        const adopted = cm._adoptedLegacy;
        cm.load(index);
        cm._adoptedLegacy = adopted;
      }
      cm.setPosition('manual_report_rc', rc.lat, rc.lon, 'rc', 'Committee Boat', index);
      cm.setPosition('manual_report_pin', pin.lat, pin.lon, 'pin', 'Pin end', index);
    }
    if (streamService && streamService.currentTs) streamService.seek(streamService.currentTs);
  } catch (err) {
    (deps.console ?? console).warn('Could not feed report start line into the course engine', err);
  }
  return warnings;
}

// --- the modal ---

const pad2 = (n: number) => String(n).padStart(2, '0');

/**
 * A cell as the modal shows it. Workbook date and time numbers (days since 1899-12-30, fractions of a day) show as
 * a date and/or a time of day; `kind` says what the column holds, since "Start #" is a plain number too.
 */
export function cellShown(v: Cell, kind: 'text' | 'date' | 'time' = 'text'): string {
  if (v == null || v === '') return '';
  if (typeof v !== 'number' || kind === 'text' || !Number.isFinite(v)) return String(v);
  const days = Math.floor(v);
  const secs = Math.round((v - days) * 86400);
  const time = `${pad2(Math.floor(secs / 3600) % 24)}:${pad2(Math.floor(secs / 60) % 60)}:${pad2(secs % 60)}`;
  if (kind === 'time' && days === 0) return time;
  const d = new Date(Date.UTC(1899, 11, 30) + days * 86400000);
  const date = `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
  return secs === 0 && kind === 'date' ? date : `${date} ${time}`;
}

const dash = (s: string) => (s === '' ? '—' : s);
const th = (t: string) => `<th style="text-align: left; padding: 4px 8px; color: ${MUTED}; font-weight: 600; border-bottom: 1px solid rgba(255,255,255,0.12);">${t}</th>`;
const td = (t: string, extra = '') => `<td style="padding: 4px 8px; border-bottom: 1px solid rgba(255,255,255,0.06);${extra}">${t}</td>`;

function startRow(b: ReportStartBoat): string {
  const dtl = b.dtl == null ? '—' : `${b.dtl.toFixed(2)} m`;
  const status = b.status == null || b.status === '' ? '' : String(b.status);
  const red = /ocs/i.test(status);
  const pill = status
    ? `<span style="padding: 1px 8px; border-radius: 999px; font-size: 0.75rem; font-weight: 700; background: ${red ? 'rgba(239,68,68,0.25)' : 'rgba(148,163,184,0.2)'}; color: ${red ? BAD_FIGURE : SOFT_TEXT};">${escapeHtml(status)}</span>`
    : '';
  return `<tr>${td(`<b>${escapeHtml(b.sail)}</b>`)}${td(escapeHtml(cellShown(b.name)))}${td(escapeHtml(dtl), b.dtl != null && b.dtl < 0 ? ` color: ${BAD_FIGURE};` : '')}${td(pill)}</tr>`;
}

function finishRow(f: ReportFinish): string {
  return `<tr>${td(escapeHtml(f.rank ?? ''), ` color: ${MUTED};`)}${td(`<b>${escapeHtml(cellShown(f.sail))}</b>`)}${td(escapeHtml(cellShown(f.name)))}${td(escapeHtml(dash(cellShown(f.totalTime, 'time'))))}${td(f.maxSpeedKts == null ? '—' : f.maxSpeedKts.toFixed(1))}${td(f.distanceKm == null ? '—' : f.distanceKm.toFixed(3))}</tr>`;
}

function raceCard(r: ReportRace): string {
  const { boatLoc: rc, pinLoc: pin } = r.start;
  const line =
    rc && pin
      ? `RC ${rc.lat.toFixed(5)}, ${rc.lon.toFixed(5)}  ·  Pin ${pin.lat.toFixed(5)}, ${pin.lon.toFixed(5)}`
      : 'No start line in report';
  const startTable = `<table style="border-collapse: collapse; width: 100%; font-size: 0.85rem;"><thead><tr>${th('Sail')}${th('Boat')}${th('DTL @ start')}${th('Status')}</tr></thead><tbody>${r.start.boats.map(startRow).join('')}</tbody></table>`;
  const finishTable = r.finishes.length
    ? `<table style="border-collapse: collapse; width: 100%; font-size: 0.85rem;"><thead><tr>${th('#')}${th('Sail')}${th('Boat')}${th('Elapsed')}${th('Max kt')}${th('Dist km')}</tr></thead><tbody>${r.finishes.map(finishRow).join('')}</tbody></table>`
    : `<div style="color: ${MUTED}; font-size: 0.85rem; padding: 6px 0;">No finish data recorded for this race.</div>`;
  return `<div class="rsr-race" style="border: 1px solid rgba(255,255,255,0.1); border-radius: 12px; padding: 14px 16px; background: rgba(255,255,255,0.03);">
    <div style="display: flex; flex-wrap: wrap; justify-content: space-between; gap: 8px; margin-bottom: 10px;">
      <div style="font-weight: 800; font-size: 1.1rem;">Race ${escapeHtml(r.raceNumber ?? '')}</div>
      <div style="color: ${MUTED}; font-size: 0.82rem; white-space: pre;">Start ${escapeHtml(dash(cellShown(r.start.startTime, 'time')))} · ${escapeHtml(line)}</div>
    </div>
    <div style="display: flex; flex-wrap: wrap; gap: 16px;">
      <div style="flex: 1 1 380px; min-width: 0;"><div style="font-weight: 700; margin-bottom: 4px;">Start</div>${startTable}</div>
      <div style="flex: 1 1 420px; min-width: 0;"><div style="font-weight: 700; margin-bottom: 4px;">Finish</div>${finishTable}</div>
    </div>
  </div>`;
}

/** Shows the report in its full-window modal, made on first use and reused. */
export function showEventReport(report: EventReport, doc: Document = document): HTMLElement {
  let modal = doc.getElementById('rsr-modal');
  if (!modal) {
    modal = doc.createElement('div');
    modal.id = 'rsr-modal';
    modal.style.cssText =
      'position: fixed; inset: 0; background: rgba(10, 15, 30, 0.95); backdrop-filter: blur(12px); -webkit-backdrop-filter: blur(12px); ' +
      'z-index: 9992; overflow-y: auto; padding: 32px 20px; color: white;';
    doc.body.appendChild(modal);
    modal.addEventListener('click', (e) => {
      if ((e.target as Element | null)?.id === 'rsr-close') modal!.style.display = 'none';
    });
  }
  const sub = [report.division, cellShown(report.startDate, 'date')]
    .filter((t) => t != null && t !== '')
    .map((t) => ` · ${escapeHtml(t)}`)
    .join('');
  const app = report.appVersion ? ` · app ${escapeHtml(report.appVersion)}` : '';
  modal.innerHTML = `<div style="width: 100%; max-width: 1100px; margin: 0 auto; display: flex; flex-direction: column; gap: 14px;">
    <div style="display: flex; flex-wrap: wrap; justify-content: space-between; align-items: flex-start; gap: 12px;">
      <div>
        <h2 style="margin: 0; font-size: 1.5rem; font-weight: 800;">📊 ${escapeHtml(report.regatta || 'DoroZuded Report')}<span style="font-size: 0.95rem; font-weight: 500; color: ${MUTED};">${sub}</span></h2>
        <div style="margin-top: 4px; color: ${MUTED}; font-size: 0.88rem;">Official DoroZuded export${app} · ${report.races.length} race(s). Start line drawn on the map for the active race.</div>
      </div>
      <button id="rsr-close" style="padding: 8px 14px; border-radius: 8px; cursor: pointer; font-weight: bold; border: 1px solid rgba(239, 68, 68, 0.6); background: rgba(239, 68, 68, 0.2); color: ${REMOVE_TEXT};">✖ Close</button>
    </div>
    ${report.races.map(raceCard).join('')}
  </div>`;
  modal.style.display = 'block';
  return modal;
}

// --- picking the file ---

/** The picked workbook's bytes, or null when nothing was picked. */
export function pickReportFile(
  _button: HTMLElement,
  input: HTMLInputElement,
  host: ReportHost | null,
): Promise<Uint8Array | null> {
  if (host) {
    return host.openFile({ multiple: false, filters: REPORT_FILTERS }).then((picked) => {
      const path = Array.isArray(picked) ? (picked[0] ?? null) : picked;
      return path ? host.readBytes(path) : null;
    });
  }
  return new Promise((resolve, reject) => {
    const done = () => {
      input.removeEventListener('change', onChange);
      input.removeEventListener('cancel', onCancel);
    };
    const onChange = () => {
      done();
      const file = input.files?.[0];
      // Emptied so that the same file can be picked again.
      input.value = '';
      if (!file) return resolve(null);
      file.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
    };
    const onCancel = () => {
      done();
      input.value = '';
      resolve(null);
    };
    input.addEventListener('change', onChange);
    input.addEventListener('cancel', onCancel);
    input.click();
  });
}

export interface ReportImportDeps extends ApplyDeps {
  document?: Document;
  host?: () => ReportHost | null;
  alert?: (message: string) => void;
  /** Asks the user a yes-or-no question; default the platform's confirm. */
  confirm?: (message: string) => boolean;
  console?: Pick<Console, 'warn' | 'error'>;
}

/** Adds the Report button and its hidden input to the header's control row; nothing without that row. */
export function installReportImport(deps: ReportImportDeps): HTMLButtonElement | null {
  const doc = deps.document ?? document;
  const row = doc.querySelector('.api-controls');
  if (!row) return null;
  const log = deps.console ?? console;
  const alertUser = deps.alert ?? ((m: string) => window.alert(m));

  const button = doc.createElement('button');
  button.id = 'load-report-btn';
  button.textContent = REPORT_LABEL;
  button.title = REPORT_TOOLTIP;
  button.style.cssText = BUTTON_STYLE;
  const anchor = [doc.getElementById('race-library-btn'), doc.getElementById('load-url-btn')].find(
    (b) => b && b.parentNode === row,
  );
  if (anchor) anchor.after(button);
  else row.appendChild(button);
  const input = doc.createElement('input');
  input.type = 'file';
  input.accept = '.xlsx';
  input.style.display = 'none';
  row.appendChild(input);

  button.addEventListener('click', async () => {
    const label = button.textContent;
    button.textContent = BUSY_LABEL;
    button.disabled = true;
    try {
      const bytes = await pickReportFile(button, input, deps.host?.() ?? null);
      if (!bytes) return;
      const report = await readEventReport(bytes);
      if (!acceptReportForEvent(report, deps)) return;
      const warnings = applyEventReport(report, deps);
      showEventReport(report, doc);
      deps.store.set(
        'loadingMessage',
        `📊 Imported ${report.races.length} race(s) from ${report.regatta || 'DoroZuded report'}.` +
          warnings.map((w) => `\n⚠️ ${w}`).join(''),
      );
    } catch (err) {
      log.error('DoroZuded report import failed', err);
      alertUser(`Could not import report:\n\n${err instanceof Error ? err.message : String(err)}`);
    } finally {
      button.textContent = label;
      button.disabled = false;
    }
  });
  return button;
}
