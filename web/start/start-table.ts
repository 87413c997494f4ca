// The start table (markup any view places in an element) and the start-analysis file. Both read the analysis of
// the race on screen; the file is saved through the page's one save routine.
import { distanceMeters } from '../core/geo';
import { escapeHtml } from '../core/html';
import { roundTo, upperMedian } from '../core/numbers';
import { BAD_FIGURE, FAINT, GOOD_FIGURE, LIGHT_TEXT, MUTED } from '../ui/palette';

export { upperMedian };
import type { RaceLabel, StartAnalysis, StartBoat } from './start-analysis';

export const NO_START_HINT = 'Start analysis needs a loaded race with a start line and a start-gun time.';
export const NO_START_ALERT = 'No start data available — load a race with a start line first.';
export const COVERAGE_NOTE =
  'Percentage of each boat track that is real GPS, not reconstructed. No positions are ever interpolated.';
export const RANKING_TEXT = 'first to cross the line (fewest seconds after the gun)';

/** A "to line" time this close after the gun, or any time before it, counts as a good start (s). */
const GOOD_START_SEC = 2;


/** The figure to `d` decimals as text; never "-0.0". */
export function fixed(v: number, d: number): string {
  const r = roundTo(v, d);
  return (Object.is(r, -0) ? 0 : r).toFixed(d);
}

const CELL = 'padding:5px 8px;';
const TH = `${CELL}color:${MUTED};font-weight:bold;font-size:0.66rem;text-transform:uppercase;`;

function th(text: string, left = false, title?: string): string {
  const t = title ? ` title="${escapeHtml(title)}"` : '';
  return `<th style="${TH}text-align:${left ? 'left' : 'right'};"${t}>${text}</th>`;
}
function td(html: string, style = '', left = false): string {
  return `<td style="${CELL}text-align:${left ? 'left' : 'right'};${style}">${html}</td>`;
}

function statusText(b: StartBoat): string {
  if (b.isOCS) return b.ocsClearedAfterSec !== null ? `OCS (cleared +${String(b.ocsClearedAfterSec)}s)` : 'OCS';
  return b.officialStatus ?? '';
}

/** The start table of an analysis, or the hint when there is none. */
export function startTableHtml(analysis: StartAnalysis | null): string {
  if (!analysis) return `<div style="color:${FAINT};font-size:0.82rem;padding:12px;">${NO_START_HINT}</div>`;
  const head =
    `<tr style="border-bottom:1px solid rgba(255,255,255,0.12);">` +
    th('#', true) +
    th('Boat', true) +
    th('To line', false, 'Seconds after the gun that the boat crossed the line') +
    th('DTL @ gun', false, 'Signed distance to the line at the gun (negative = over)') +
    th('SOG') +
    th('Status', true) +
    '</tr>';
  const rows = analysis.boats.map((b) => {
    const first = b.startRank === 1;
    const rank = td(String(b.startRank), first ? `color:${GOOD_FIGURE};font-weight:800;` : `color:${MUTED};font-weight:normal;`, true);
    const sail = td(`<b>${escapeHtml(b.sail)}</b>`, '', true);
    const s = b.secondsToLine;
    const toLine = s === null ? '—' : `${s > 0 ? '+' : ''}${fixed(s, 1)}s`;
    const toLineColour = s !== null && s <= GOOD_START_SEC ? GOOD_FIGURE : LIGHT_TEXT;
    const dtl = b.dtlAtGun === null ? '—' : `${fixed(b.dtlAtGun, 1)} m`;
    const sog = b.sogAtGun === null || !Number.isFinite(b.sogAtGun) ? '—' : fixed(b.sogAtGun, 2);
    const status = statusText(b);
    const statusColour = /ocs/i.test(status) ? BAD_FIGURE : MUTED;
    return (
      `<tr style="border-bottom:1px solid rgba(255,255,255,0.06);">` +
      rank +
      sail +
      td(toLine, `color:${toLineColour};`) +
      td(dtl, `color:${b.dtlAtGun !== null && b.dtlAtGun < 0 ? BAD_FIGURE : LIGHT_TEXT};`) +
      td(sog) +
      td(escapeHtml(status), `color:${statusColour};font-size:0.74rem;`, true) +
      '</tr>'
    );
  });
  return (
    `<table class="start-table" style="width:100%;border-collapse:collapse;font-variant-numeric:tabular-nums;font-size:0.82rem;">` +
    `<thead>${head}</thead><tbody>${rows.join('')}</tbody></table>`
  );
}

/** Every value of the analysis that the table shows, in one flat list. */
function startTableInputs(analysis: StartAnalysis | null): unknown[] {
  if (!analysis) return [];
  const out: unknown[] = [analysis.boats.length];
  for (const b of analysis.boats) {
    out.push(b.startRank, b.sail, b.secondsToLine, b.dtlAtGun, b.sogAtGun, b.isOCS, b.ocsClearedAfterSec, b.officialStatus);
  }
  return out;
}

const sameInputs = (a: readonly unknown[], b: readonly unknown[]): boolean =>
  a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

/** What the file takes of the state `regattaInfo`. */
export interface RegattaLike {
  eventId?: unknown;
  eventName?: unknown;
  class?: unknown;
  division?: unknown;
  venue?: unknown;
}

const textOrNull = (v: unknown): string | null => (v === undefined || v === null || v === '' ? null : String(v));
const classOf = (r: RegattaLike | null | undefined): string | null => textOrNull(r?.class) ?? textOrNull(r?.division);
const orNull = (v: unknown): unknown => (v === undefined ? null : v);

const pad = (n: number, w = 2): string => String(n).padStart(w, '0');
const asciiPart = (v: string | null, fallback: string): string => (v ?? '').replace(/[^A-Za-z0-9]/g, '') || fallback;

/** "Selvane_<event>_<class>_Race<label>_<local YYYY-MM-DD>_<HHMMSS>_start.json". */
export function startFileName(regatta: RegattaLike | null | undefined, label: RaceLabel, now: Date): string {
  const date = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  const event = asciiPart(textOrNull(regatta?.eventName), 'Event');
  const cls = asciiPart(classOf(regatta), 'Class');
  return `Selvane_${event}_${cls}_Race${label.text}_${date}_${time}_start.json`;
}

/** The file's record, members in their file order. */
export function startFileRecord(analysis: StartAnalysis, regatta: RegattaLike | null | undefined, label: RaceLabel,
  now: Date): Record<string, unknown> {
  const { rc, pin } = analysis.line;
  const boats = analysis.boats.map((b) => ({
    sail: String(b.sail),
    sn: String(b.sn),
    secondsToLine: orNull(b.secondsToLine),
    dtlAtGun: orNull(b.dtlAtGun),
    isOver: orNull(b.isOver),
    sogAtGun: orNull(b.sogAtGun),
    cogAtGun: orNull(b.cogAtGun),
    metresFromPin: orNull(b.metresFromPin),
    metresFromRc: orNull(b.metresFromRc),
    favouredEnd: orNull(b.favouredEnd),
    dataCoveragePct: orNull(b.dataCoveragePct),
    isOCS: orNull(b.isOCS),
    ocsClearedAfterSec: orNull(b.ocsClearedAfterSec),
    officialStatus: orNull(b.officialStatus),
    officialDtlAtStart: orNull(b.officialDtlAtStart),
    startRank: orNull(b.startRank),
  }));
  return {
    meta: {
      exportType: 'start-analysis',
      exportVersion: '1.0',
      exportedAt: now.toISOString(),
      ranking: RANKING_TEXT,
      eventId: textOrNull(regatta?.eventId),
      eventName: textOrNull(regatta?.eventName),
      class: classOf(regatta),
      venue: textOrNull(regatta?.venue),
      raceNumber: label.number,
      startNumber: label.start,
      gunTs: analysis.gunTs,
      gunTimeISO: new Date(analysis.gunTs).toISOString(),
      dataCoverage: { note: COVERAGE_NOTE, fleetMedianPct: upperMedian(analysis.boats.map((b) => b.dataCoveragePct)) },
      startLine: {
        committeeBoat: { lat: rc.lat, lon: rc.lon },
        pin: { lat: pin.lat, lon: pin.lon },
        lengthMetres: Math.round(distanceMeters(rc.lat, rc.lon, pin.lat, pin.lon)),
      },
    },
    boats,
  };
}

/** How a save ended (the page's save routine answers this). */
export type SaveResult = 'saved' | 'downloaded' | 'cancelled' | 'failed';

export interface StartTableDeps {
  computeStartAnalysis(): StartAnalysis | null;
  raceLabel(): RaceLabel;
  regattaInfo(): RegattaLike | null | undefined;
  /** The page's save routine: a save dialog and a file write in the host, a download in a browser. */
  save(file: Blob, name: string): Promise<SaveResult>;
  setStatus(text: string): void;
  alert(message: string): void;
  now(): Date;
  console?: Pick<Console, 'error'>;
}

/** `renderStartTable` and `exportStartJSON` over the given inputs. */
export function createStartTable(deps: StartTableDeps) {
  const log = deps.console ?? console;

  // What each element was last given, so that a clock tick that changed nothing in the table leaves its nodes be.
  const written = new WeakMap<Element, { inputs: unknown[]; html: string; first: Node | null }>();

  function renderStartTable(el: Element | null | undefined): void {
    if (!el) return;
    const analysis = deps.computeStartAnalysis();
    const inputs = startTableInputs(analysis);
    const last = written.get(el);
    const intact = !!last && last.first !== null && el.firstChild === last.first;
    // The analysis does not follow the playhead: on a tick the figures are the same and the markup is not rebuilt.
    if (intact && sameInputs(last.inputs, inputs)) return;
    const html = startTableHtml(analysis);
    if (intact && last.html === html) {
      last.inputs = inputs;
      return;
    }
    el.innerHTML = html;
    written.set(el, { inputs, html, first: el.firstChild });
  }

  async function exportStartJSON(): Promise<void> {
    const analysis = deps.computeStartAnalysis();
    if (!analysis) {
      deps.alert(NO_START_ALERT);
      return;
    }
    const now = deps.now();
    const label = deps.raceLabel();
    const regatta = deps.regattaInfo();
    const name = startFileName(regatta, label, now);
    const text = JSON.stringify(startFileRecord(analysis, regatta, label, now), null, 2);
    const file = new Blob([text], { type: 'application/json' });
    try {
      const outcome = await deps.save(file, name);
      // A cancelled save wrote nothing, and a failed one has been told already.
      if (outcome === 'saved' || outcome === 'downloaded') deps.setStatus(`🏁 Start analysis exported → ${name}`);
    } catch (err) {
      log.error('Start analysis export failed:', err);
      const message = err instanceof Error ? err.message : (err as { message?: unknown })?.message ?? err;
      deps.alert(`Could not save the start analysis: ${String(message)}`);
    }
  }

  return { renderStartTable, exportStartJSON };
}
