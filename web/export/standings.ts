// The standings of the race at the playhead as a workbook, a web page and a printable report. All three start from
// one snapshot of the state `fleet` taken at the click, with the course distances and the race label read back from
// the live stream panel's markup.
import * as XLSX from '@e965/xlsx';
import { hostDialog, hostFs, inHost } from '../core/host';
import { escapeHtml } from '../core/html';
import { isNum, roundTo, upperMedian } from '../core/numbers';
import type { StateKey, StateValues } from '../core/state-keys';
import { store as pageStore } from '../core/state-store';
import { finishedAt, gapAtPlayhead, legRowsAt, meanVmgAt, sailedMetresShown } from '../panels/fleet-ranking';
import { sailedByEntry } from '../playback/sailed-distance';
import { coverageOf, type BoatTrack, type FleetEntry, type LegDebriefRow } from '../core/race-records';
import { isMarkLikeLabel } from './blocks';
import { pageDownloads } from './race-exporter';

export interface StandingsInfo {
  event: string;
  cls: string;
  venue: string;
  race: string;
}

export interface StandingsLeg {
  time: string | null;
  seconds: number | null;
  dist: number | null;
  vmg: number | null;
  gapM: number | null;
  gapS: number | null;
}

export interface StandingsRow {
  rank: number;
  sail: string;
  isDNF: boolean;
  isStale: boolean;
  minsSincePing: number | null;
  isWinner: boolean;
  /** Rank 1 before it has finished by the playhead (and not short-course or stale). */
  isLeader: boolean;
  gapM: number | null;
  gapS: number | null;
  mVmg: number | null;
  distance: number | null;
  coverage: number | null;
  longestGapSec: number | null;
  /** Leg name to figures. A name a boat sails twice (laps round one mark) takes " (2)", " (3)"… from its second
   * time on, so no leg overwrites another. */
  legs: Record<string, StandingsLeg>;
}

export interface StandingsMark {
  name: string;
  lat: number;
  lon: number;
  role: string;
  source: 'Manual' | 'GPS' | 'Mark';
}

export interface StandingsDistance {
  label: string;
  raw: string;
  value: number | null;
}

export interface StandingsSnapshot {
  info: StandingsInfo;
  /** Every boat still in the race (not short-course, not stale) has finished by the playhead, so every gap is a
   * finish margin. Before that, a boat still racing has the metres it is behind the leader at the playhead. */
  decided: boolean;
  boats: StandingsRow[];
  marks: StandingsMark[];
  distances: StandingsDistance[];
}

export const NO_FLEET_ALERT = 'No fleet loaded — open a race first.';
export const POPUP_BLOCKED_ALERT = 'Allow pop-ups for Selvane to export the PDF.';
/** The print dialog opens this long after the page was written (ms), so that it has been laid out. */
export const PRINT_DELAY_MS = 350;

// ---------------------------------------------------------------------------------------------------------------
// Reading the texts the panels show.

/** A text read as a number: only digits, "." and "-" are kept; a finite number is taken as it is. */
export function readNumber(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string') return null;
  const kept = v.replace(/[^0-9.-]/g, '');
  if (kept === '' || kept === '-' || kept === '.') return null;
  const n = Number(kept);
  return Number.isFinite(n) ? n : null;
}

/** "m:ss" as seconds. */
export function readMinSec(v: unknown): number | null {
  if (typeof v !== 'string') return null;
  const t = v.trim();
  if (t === '' || t === '-') return null;
  const parts = t.split(':');
  if (parts.length !== 2 || parts.some((p) => p.trim() === '')) return null;
  const [m, s] = parts.map(Number);
  return Number.isFinite(m) && Number.isFinite(s) ? m * 60 + s : null;
}

/** A leg row's gap text ("+1,234 m (+2:05)", "Leader", "-") as metres and seconds. */
export function readLegDelta(v: unknown): { gapM: number | null; gapS: number | null } {
  const t = typeof v === 'string' ? v.trim() : '';
  if (/leader/i.test(t)) return { gapM: 0, gapS: 0 };
  if (t === '' || t === '-') return { gapM: null, gapS: null };
  const m = /\+?([\d,]+)\s*m/.exec(t);
  const s = /\(\+?(\d+):(\d+)\)/.exec(t);
  return {
    gapM: m && /\d/.test(m[1]) ? Number(m[1].replace(/,/g, '')) : null,
    gapS: s ? Number(s[1]) * 60 + Number(s[2]) : null,
  };
}

export const STANDARD_LEG_NAMES = ['1st Upwind', 'Run to Gate', '2nd Upwind', 'Run to Finish', 'Beat to Finish'];

/** Every boat's leg names: the standard ones first in their order, then the others as first met. */
export function orderedLegNames(boats: readonly StandingsRow[]): string[] {
  const seen: string[] = [];
  for (const b of boats) for (const name of Object.keys(b.legs)) if (!seen.includes(name)) seen.push(name);
  return [...STANDARD_LEG_NAMES.filter((n) => seen.includes(n)), ...seen.filter((n) => !STANDARD_LEG_NAMES.includes(n))];
}

// ---------------------------------------------------------------------------------------------------------------
// The snapshot.

interface RegattaInfoFields {
  eventName?: unknown;
  class?: unknown;
  division?: unknown;
  venue?: unknown;
}

/** What the snapshot is taken from. */
export interface StandingsSource {
  fleet: Record<string, FleetEntry> | null | undefined;
  trackQuality: Record<string, number> | null | undefined;
  regattaInfo: RegattaInfoFields | null | undefined;
  eventName: string | null | undefined;
  division: string | null | undefined;
  activeRaceIndex: number | null | undefined;
  /** The playhead (the playback service's, else the state's), or null. */
  playhead: number | null | undefined;
  /** The text of the chosen race of the live panel's selector, or null. */
  raceLabel: string | null | undefined;
  /** The live panel's course distance rows as [label, value] texts. */
  distanceRows: readonly (readonly [string, string])[];
  /** A boat's metres sailed by the playhead, or null where it cannot tell. */
  sailedAt?: (e: FleetEntry) => number | null;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const firstText = (...vs: unknown[]): string => {
  for (const v of vs) if (typeof v === 'string' && v !== '') return v;
  return '';
};

/** Coaches, marks and committee boats stay out of the standings, also by their labels. */
export function isStandingsBoat(e: FleetEntry): boolean {
  if (!e || e.isMark || e.isRC || e.semanticRole === 'coach') return false;
  return !isMarkLikeLabel(text(e.sail));
}

export function raceLabelOf(src: Pick<StandingsSource, 'raceLabel' | 'activeRaceIndex'>): string {
  const shown = src.raceLabel?.trim();
  return shown ? shown : `Race ${(isNum(src.activeRaceIndex) ? src.activeRaceIndex : 0) + 1}`;
}

function legsOf(rows: LegDebriefRow[] | null | undefined): Record<string, StandingsLeg> {
  const out: Record<string, StandingsLeg> = {};
  if (!Array.isArray(rows)) return out;
  for (const r of rows) {
    if (!r) continue;
    const base = text(r.name) || `Leg ${r.leg}`;
    let name = base;
    for (let k = 2; name in out; k++) name = `${base} (${k})`;
    const time = typeof r.time === 'string' && r.time.trim() !== '' && r.time.trim() !== '-' ? r.time : null;
    out[name] = { time, seconds: readMinSec(time), dist: readNumber(r.dist), vmg: readNumber(r.vmg), ...readLegDelta(r.delta) };
  }
  return out;
}

function meanVmg(e: FleetEntry, playhead: number): number | null {
  let v = meanVmgAt(e, playhead);
  if (v === null && typeof e.vmg === 'number') v = Math.abs(typeof e.legVmg === 'number' && e.legVmg !== 0 ? e.legVmg : e.vmg);
  return v === null || !Number.isFinite(v) ? null : roundTo(v, 2);
}

/** Metres sailed as the standings modal shows them: by the playhead until the boat has finished, else the race's. */
function sailedDistance(e: FleetEntry, playhead: number, sailedAt: (e: FleetEntry) => number | null): number | null {
  const whole = readNumber(e.totalDistMeters);
  const now = playhead !== 0 && !finishedAt(e, playhead) ? sailedAt(e) : null;
  if (now === null && whole === null) return null;
  return now === null ? whole : Math.round(sailedMetresShown(e, playhead, () => now));
}

export function buildSnapshotFrom(src: StandingsSource): StandingsSnapshot {
  const ri = src.regattaInfo ?? {};
  const info: StandingsInfo = {
    event: firstText(ri.eventName, src.eventName) || 'DoroZuded event',
    cls: firstText(ri.class, ri.division, src.division),
    venue: firstText(ri.venue),
    race: raceLabelOf(src),
  };
  const entries = Object.values(src.fleet ?? {}).filter((e) => e && typeof e === 'object');
  const playhead = isNum(src.playhead) ? src.playhead : 0;
  const finished = (e: FleetEntry): boolean => isNum(e.finishTs) && finishedAt(e, playhead);
  const sailedAt = src.sailedAt ?? (() => null);
  const key = (e: FleetEntry): number =>
    finished(e) ? -1000000000 + (isNum(e.finishRank) ? e.finishRank : 999) : (10 - (isNum(e.leg) ? e.leg : 0)) * 10000 + (isNum(e.dtm) ? e.dtm : 0);
  const ordered = entries.filter(isStandingsBoat).sort((a, b) => key(a) - key(b));
  const boats = ordered.map((e, i): StandingsRow => {
    const rank = i + 1;
    const isStale = !(isNum(e.finishTs) && e.finishTs !== 0) && e.isStale === true;
    const isDNF = e.isDNF === true;
    // The gap the modal shows at the playhead: the finish margin of a boat finished by then, else the metres behind
    // the leader. The build gives every boat its final margin once one boat has finished.
    const gap = gapAtPlayhead({ ...e, finishDeltaMeters: readNumber(e.finishDeltaMeters) ?? undefined,
      finishDeltaSeconds: readNumber(e.finishDeltaSeconds) ?? undefined }, playhead);
    const first = rank === 1 && !isDNF && !isStale;
    return {
      rank,
      sail: text(e.sail) || '-',
      isDNF,
      isStale,
      minsSincePing: isStale && isNum(e.secondsSincePing) ? Math.round(e.secondsSincePing / 60) : null,
      isWinner: first && finished(e),
      isLeader: first && !finished(e),
      gapM: rank === 1 ? 0 : gap === null ? null : Math.round(gap.metres),
      gapS: gap === null || gap.seconds === null ? null : Math.round(gap.seconds),
      mVmg: meanVmg(e, playhead),
      distance: sailedDistance(e, playhead, sailedAt),
      coverage: coverageOf(e, src.trackQuality),
      longestGapSec: isNum(e.longestGapSec) ? e.longestGapSec : null,
      legs: legsOf(legRowsAt(e, playhead) as LegDebriefRow[]),
    };
  });
  const marks: StandingsMark[] = entries
    .filter((e) => (e.isMark || e.isRC) && typeof e.lat === 'number' && !Number.isNaN(e.lat))
    .map((e) => ({
      name: text(e.sail) || '-',
      lat: e.lat,
      lon: e.lon,
      role: text(e.semanticRole),
      source: e.markSource === 'manual' ? 'Manual' : e.isRC ? 'GPS' : 'Mark',
    }));
  const distances = src.distanceRows.map(([label, raw]) => ({
    label: label.trim().replace(/:$/, ''),
    raw: raw.trim(),
    value: readNumber(raw.trim()),
  }));
  const decided = boats.length > 0 && ordered.every((e, i) => finished(e) || boats[i].isDNF || boats[i].isStale);
  return { info, decided, boats, marks, distances };
}

// ---------------------------------------------------------------------------------------------------------------
// Names.

const stripName = (s: unknown): string => text(s).replace(/[^A-Za-z0-9]/g, '');
const pad = (n: number, w = 2): string => String(n).padStart(w, '0');

/** "Selvane_<event>_<class>_<race>_<local YYYY-MM-DD_HHMMSS>_standings". */
export function reportBaseName(src: Pick<StandingsSource, 'regattaInfo' | 'division' | 'raceLabel' | 'activeRaceIndex'>, now: Date): string {
  const ri = src.regattaInfo ?? {};
  const event = stripName(ri.eventName) || 'Event';
  const cls = stripName(firstText(ri.class, ri.division, src.division)) || 'Class';
  const race = stripName(raceLabelOf(src)) || 'Race';
  const stamp = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}_${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `Selvane_${event}_${cls}_${race}_${stamp}_standings`;
}

// ---------------------------------------------------------------------------------------------------------------
// The workbook.

type Cell = string | number | null;

function statusText(b: StandingsRow): string {
  if (b.isWinner) return 'Winner';
  if (b.isLeader) return 'Leader';
  if (b.isDNF) return 'Short course';
  if (b.isStale) return `No signal${b.minsSincePing !== null ? ` (${b.minsSincePing} min)` : ''}`;
  return '';
}

/** The four sheets as rows of cells (first row the header, except on "Course"). */
export function workbookSheets(snap: StandingsSnapshot): Record<'Standings' | 'Legs' | 'Legs (wide)' | 'Course', Cell[][]> {
  const legNames = orderedLegNames(snap.boats);
  // Until every boat has finished, some gaps are the metres behind the leader at the playhead.
  const standings: Cell[][] = [[
    'Rank', 'Sail Number', 'Status', snap.decided ? "Behind at winner's finish (m)" : 'Gap to leader (m)',
    'Finished after winner (s)', 'Mean mVMG (kts)', 'Sailed distance (m)', 'Track data (%)', 'Longest gap (s)',
  ]];
  for (const b of snap.boats)
    standings.push([b.isDNF ? 'DNF' : b.isStale ? null : b.rank, b.sail, statusText(b), b.gapM, b.gapS, b.mVmg, b.distance,
      b.coverage, b.longestGapSec]);
  const legs: Cell[][] = [['Rank', 'Sail Number', 'Leg', 'Time', 'Time (s)', 'Distance (m)', 'VMG (kts)', 'Gap to leader (m)', 'Gap to leader (s)']];
  for (const b of snap.boats)
    for (const name of legNames) {
      const l = b.legs[name];
      legs.push([b.rank, b.sail, name, l?.time ?? null, l?.seconds ?? null, l?.dist ?? null, l?.vmg ?? null, l?.gapM ?? null, l?.gapS ?? null]);
    }
  const wide: Cell[][] = [['Rank', 'Sail Number', ...legNames.flatMap((n) => [`${n} time`, `${n} dist (m)`, `${n} VMG`])]];
  for (const b of snap.boats)
    wide.push([b.rank, b.sail, ...legNames.flatMap((n) => [b.legs[n]?.time ?? null, b.legs[n]?.dist ?? null, b.legs[n]?.vmg ?? null])]);
  const course: Cell[][] = [
    [`${snap.info.event} — ${snap.info.race}`],
    [],
    ['Course distances'],
    ...snap.distances.map((d): Cell[] => [d.label, d.value ?? d.raw]),
    [],
    ['Mark definitions & positions'],
    ['Mark name', 'Latitude', 'Longitude', 'Role', 'Source'],
    ...snap.marks.map((m): Cell[] => [m.name, m.lat, m.lon, m.role, m.source]),
  ];
  return { Standings: standings, Legs: legs, 'Legs (wide)': wide, Course: course };
}

/** The workbook file's bytes. */
export function workbookBytes(snap: StandingsSnapshot): Uint8Array {
  const wb = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(workbookSheets(snap))) {
    // Empty cells stay empty: SheetJS leaves out nulls.
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), name);
  }
  return new Uint8Array(XLSX.write(wb, { bookType: 'xlsx', type: 'array' }) as ArrayBuffer);
}

// ---------------------------------------------------------------------------------------------------------------
// The web page.

const grouped = (n: number): string => Math.round(n).toLocaleString('en-GB');

const STYLE = `@page { size: A4 portrait; margin: 14mm 12mm; }
* { box-sizing: border-box; }
html { background: #e9edf1; }
body { margin: 0; font: 11px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; color: #111; }
.sheet { max-width: 186mm; margin: 16px auto; padding: 14mm 12mm; background: #fff; box-shadow: 0 2px 12px rgba(0,0,0,0.18); }
@media print { html { background: #fff; } .sheet { max-width: none; margin: 0; padding: 0; box-shadow: none; } }
h1 { color: #0b3c5d; font-size: 19px; margin: 0 0 2px; }
h2 { color: #0b3c5d; font-size: 13px; margin: 14px 0 6px; padding-bottom: 3px; border-bottom: 1px solid #0b3c5d; }
.sub { color: #555; margin-bottom: 10px; }
table { border-collapse: collapse; width: 100%; }
th { background: #0b3c5d; color: #fff; font-size: 9.5px; text-transform: uppercase; text-align: left; padding: 3px 6px; }
td { padding: 2px 6px; border-bottom: 1px solid #eef1f4; }
.n { text-align: right; font-variant-numeric: tabular-nums; }
.cols { display: flex; gap: 16px; }
.cols > div { flex: 1; }
.dist div { display: flex; justify-content: space-between; border-bottom: 1px solid #eef1f4; padding: 2px 0; }
.boat { border: 1px solid #d0d7de; border-radius: 4px; margin: 8px 0; break-inside: avoid; page-break-inside: avoid; }
.bhead { display: flex; gap: 10px; align-items: baseline; flex-wrap: wrap; background: #f2f4f7; padding: 5px 8px; }
.rank { font-weight: bold; color: #0b3c5d; }
.sail { font-weight: bold; font-size: 12.5px; }
.stat { font-weight: bold; color: #0a7d4b; }
.win { color: #b8860b; }
.meta { color: #666; font-size: 10px; }
.warn { font-weight: bold; color: #a8410f; }
table.legs { table-layout: fixed; }
table.legs th { background: #5a6b7a; }
.cov { color: #7a4310; background: #fdf3e7; border: 1px solid #e6c9a8; border-radius: 4px; padding: 6px 8px; margin: 8px 0; }
.foot { color: #777; font-size: 9.5px; border-top: 1px solid #d0d7de; margin-top: 14px; padding-top: 6px; }`;

function coverageBanner(snap: StandingsSnapshot): string {
  const figures = snap.boats.map((b) => b.coverage).filter(isNum);
  if (figures.length === 0) return '';
  const median = upperMedian(figures) as number;
  const below = figures.filter((c) => c < 80).length;
  if (!(median < 95 || below > 0)) return '';
  const belowText = below > 0 ? `, and ${below} of ${snap.boats.length} boats are below 80%` : '';
  return (
    '<div class="cov"><b>Data quality:</b> the median boat in this race has\n' +
    `<b>${escapeHtml(median)}%</b> of its track as real GPS${belowText}.\n` +
    'DoroZuded loses position data when a boat drops out of the mesh network. Times, distances and VMG for those\n' +
    'boats are calculated across the gaps and should be read as indicative, not exact. Nothing here is invented —\n' +
    'where a leg could not be measured it is shown as “—”.</div>'
  );
}

function boatBlock(b: StandingsRow, legNames: string[]): string {
  const rank = b.isDNF ? 'DNF' : b.isStale ? '—' : `#${b.rank}`;
  const status = b.isDNF
    ? 'Short course'
    : b.isStale
      ? `NO SIGNAL${b.minsSincePing !== null ? ` (${b.minsSincePing} min)` : ''}`
      : b.isWinner
        ? 'WINNER'
        : b.isLeader
          ? 'Leader'
          : b.gapM === null
          ? '—'
          : `+${grouped(b.gapM)} m`;
  const win = b.isWinner ? ' win' : '';
  const vmg = b.mVmg !== null ? `${b.mVmg.toFixed(2)} kts mean mVMG` : '';
  const dist = b.distance !== null ? `${grouped(b.distance)} m sailed` : '';
  let cov: string;
  if (b.coverage === null) cov = '<span class="meta">track data not measured</span>';
  else {
    const low = b.coverage < 80;
    const gap = low && b.longestGapSec !== null ? ` · ${Math.round(b.longestGapSec / 60)} min gap` : '';
    cov = `<span class="meta${low ? ' warn' : ''}">${escapeHtml(b.coverage)}% track data${gap}</span>`;
  }
  const rows = legNames
    .filter((n) => b.legs[n])
    .map((n) => {
      const l = b.legs[n];
      let gap = l.gapM === 0 ? 'Leader' : l.gapM === null ? '—' : `+${grouped(l.gapM)} m`;
      if (l.gapM !== null && l.gapM !== 0 && l.gapS !== null) gap += ` (+${Math.floor(l.gapS / 60)}:${pad(Math.round(l.gapS % 60))})`;
      return (
        `<tr><td>${escapeHtml(n)}</td><td class="n">${escapeHtml(l.time ?? '—')}</td>` +
        `<td class="n">${l.dist !== null ? `${grouped(l.dist)} m` : '—'}</td>` +
        `<td class="n">${l.vmg !== null ? `${l.vmg.toFixed(1)} kts` : '—'}</td><td class="n">${gap}</td></tr>`
      );
    })
    .join('');
  const table = rows
    ? `<table class="legs"><thead><tr><th>Leg</th><th class="n">Time</th><th class="n">Distance</th><th class="n">VMG</th><th class="n">Gap</th></tr></thead><tbody>${rows}</tbody></table>`
    : '';
  return (
    `<div class="boat"><div class="bhead"><span class="rank${win}">${rank}</span><span class="sail">${escapeHtml(b.sail)}</span>` +
    `<span class="stat${win}">${status}</span><span class="meta">${vmg}</span><span class="meta">${dist}</span>${cov}</div>${table}</div>`
  );
}

/** The footer of a report taken while boats were still racing: the order and gaps are those at the playhead. */
const RACING_FOOTER =
  '' +
  '<br>' +
  'Rank is the order of the fleet at the moment of this report: the boats that had finished by then in their finishing\n' +
  'order, then the others as they were racing. The metres beside a finished boat are how far it still had to sail when\n' +
  'the winner crossed the line; beside a boat still racing, how far it was behind the leader at that moment. Leg figures\n' +
  'are those of the legs sailed by then; leg gaps are to the fastest boat on that leg.' +
  '<br>' +
  'Where a track is incomplete the percentage of real data is shown; figures derived from an incomplete track are less reliable.';

const FOOTER =
  '' +
  '<br>' +
  'Rank is the official DoroZuded finishing order. The metres beside each rank are how far that boat still had to sail to the\n' +
  'finish line at the instant the winner crossed it — a snapshot of the fleet at one moment, not a finishing margin, so it does\n' +
  'not always increase down the list. Leg gaps are to the fastest boat on that leg, which need not be the race winner.' +
  '<br>' +
  'Where a track is incomplete the percentage of real data is shown; figures derived from an incomplete track are less reliable.';

/** The report page, or null without boats. */
export function renderSnapshotHtml(snap: StandingsSnapshot, title: string, now: Date): string | null {
  if (snap.boats.length === 0) return null;
  const { info } = snap;
  const when = now.toLocaleString('en-GB', { hour12: false });
  const sub =
    escapeHtml(info.cls) + (info.venue ? ` · ${escapeHtml(info.venue)}` : '') + ` · ${snap.boats.length} boats` + ` · ${escapeHtml(when)}`;
  const distances = snap.distances.length
    ? snap.distances.map((d) => `<div><span>${escapeHtml(d.label)}</span><b>${escapeHtml(d.raw)}</b></div>`).join('')
    : '<div>No course data</div>';
  const marks = snap.marks
    .map((m) => `<tr><td>${escapeHtml(m.name)}</td><td class="n">${m.lat.toFixed(5)}</td><td class="n">${isNum(m.lon) ? m.lon.toFixed(5) : '—'}</td><td>${m.source}</td></tr>`)
    .join('');
  const legNames = orderedLegNames(snap.boats);
  return (
    '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    `<title>${escapeHtml(title)}</title><style>${STYLE}</style></head><body><div class="sheet">` +
    `<h1>${escapeHtml(info.event)} — ${escapeHtml(info.race)}</h1><div class="sub">${sub}</div>` +
    coverageBanner(snap) +
    `<div class="cols"><div><h2>Course distances</h2><div class="dist">${distances}</div></div>` +
    '<div><h2>Marks &amp; positions</h2><table><thead><tr><th>Mark</th><th class="n">Latitude</th><th class="n">Longitude</th>' +
    `<th>Source</th></tr></thead><tbody>${marks}</tbody></table></div></div>` +
    `<h2>Full fleet standings</h2>${snap.boats.map((b) => boatBlock(b, legNames)).join('')}` +
    `<div class="foot">${snap.decided ? FOOTER : RACING_FOOTER}</div></div></body></html>\n`
  );
}

// ---------------------------------------------------------------------------------------------------------------
// The exports.

export interface StandingsStore {
  get<K extends StateKey>(key: K): StateValues[K];
  set<K extends StateKey>(key: K, value: StateValues[K]): void;
}

/** A window the printable report is written into. */
export interface PrintWindow {
  document: { write(html: string): void; close(): void };
  focus(): void;
  print(): void;
}

export interface StandingsDeps {
  store: StandingsStore;
  /** The page's document: the live panel's race selector and distance rows. */
  document: Pick<Document, 'getElementById'> | null;
  /** The playback service's playhead, when there is a service. */
  playhead(): number | null | undefined;
  /** The playback service's built tracks by device id, for the metres sailed by the playhead. */
  boatTracks?(): Record<string, BoatTrack> | null | undefined;
  inHost(): boolean;
  /** Inside the host: the save picker (null when cancelled) and the file write. */
  pickSavePath(defaultName: string, filter: { name: string; extensions: string[] }): Promise<string | null>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  download(blob: Blob, name: string): void;
  /** A new blank window, or null when refused. */
  openWindow(): PrintWindow | null;
  /** Inside the host, where no window opens: prints the page from inside the document. */
  printInPage(html: string): void;
  alert(message: string): void;
  setTimeout(fn: () => void, ms: number): unknown;
  now(): Date;
}

/** The live stream panel's course distance rows: each element of `ls-dist-content` holding a label and a value. */
export function distanceRowsOf(doc: Pick<Document, 'getElementById'> | null): [string, string][] {
  const box = doc?.getElementById('ls-dist-content');
  if (!box) return [];
  const rows: [string, string][] = [];
  for (const el of Array.from(box.querySelectorAll('*'))) {
    if (el.children.length !== 2) continue;
    rows.push([el.children[0].textContent ?? '', el.children[1].textContent ?? '']);
  }
  return rows;
}

function selectedRaceText(doc: Pick<Document, 'getElementById'> | null): string | null {
  const sel = doc?.getElementById('ls-race-selector') as HTMLSelectElement | null | undefined;
  if (!sel || !sel.options || sel.selectedIndex < 0) return null;
  return sel.options[sel.selectedIndex]?.text ?? null;
}

export function createStandingsExports(deps: StandingsDeps) {
  const source = (): StandingsSource => {
    const s = deps.store;
    const service = deps.playhead();
    const playhead = isNum(service) ? service : (s.get('raceInfo')?.currentTs ?? null);
    return {
      fleet: s.get('fleet') as Record<string, FleetEntry> | undefined,
      trackQuality: s.get('trackQuality'),
      regattaInfo: s.get('regattaInfo') as RegattaInfoFields | undefined,
      eventName: s.get('eventName'),
      division: s.get('division'),
      activeRaceIndex: s.get('activeRaceIndex'),
      playhead,
      raceLabel: selectedRaceText(deps.document),
      distanceRows: distanceRowsOf(deps.document),
      sailedAt: sailedByEntry(deps.boatTracks?.(), s.get('raceInfo')?.gunTs, isNum(playhead) ? playhead : 0),
    };
  };

  function buildStandingsSnapshot(): StandingsSnapshot {
    return buildSnapshotFrom(source());
  }

  function renderStandingsHtml(title: string): string | null {
    return renderSnapshotHtml(buildStandingsSnapshot(), title, deps.now());
  }

  /** Saves a report: inside the host through the save picker (the web view delivers no downloads), else as a
   * download. False when the user cancelled the save. */
  async function save(bytes: Uint8Array, name: string, type: string, filter: { name: string; extensions: string[] }): Promise<boolean> {
    if (deps.inHost()) {
      const path = await deps.pickSavePath(name, filter);
      if (!path) {
        console.log('Save cancelled by user.');
        return false;
      }
      await deps.writeFile(path, bytes);
      return true;
    }
    deps.download(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }), name);
    return true;
  }

  async function exportStandingsXlsx(): Promise<boolean> {
    const src = source();
    const snap = buildSnapshotFrom(src);
    if (snap.boats.length === 0) {
      deps.alert(NO_FLEET_ALERT);
      return false;
    }
    const name = `${reportBaseName(src, deps.now())}.xlsx`;
    const saved = await save(workbookBytes(snap), name,
      'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', { name: 'Excel Workbook', extensions: ['xlsx'] });
    if (saved) deps.store.set('loadingMessage', `📊 Standings exported → ${name}`);
    return saved;
  }

  async function exportStandingsHtml(): Promise<boolean> {
    const src = source();
    const base = reportBaseName(src, deps.now());
    const html = renderSnapshotHtml(buildSnapshotFrom(src), base, deps.now());
    if (html === null) {
      deps.alert(NO_FLEET_ALERT);
      return false;
    }
    const name = `${base}.html`;
    const saved = await save(new TextEncoder().encode(html), name, 'text/html;charset=utf-8', { name: 'Web Page', extensions: ['html'] });
    if (saved) deps.store.set('loadingMessage', `🌐 Report exported → ${name}`);
    return saved;
  }

  async function exportStandingsPdf(): Promise<boolean> {
    const src = source();
    const html = renderSnapshotHtml(buildSnapshotFrom(src), reportBaseName(src, deps.now()), deps.now());
    if (html === null) {
      deps.alert(NO_FLEET_ALERT);
      return false;
    }
    if (deps.inHost()) {
      deps.printInPage(html);
      return true;
    }
    const w = deps.openWindow();
    if (!w) {
      deps.alert(POPUP_BLOCKED_ALERT);
      return false;
    }
    w.document.write(html);
    w.document.close();
    w.focus();
    deps.setTimeout(() => w.print(), PRINT_DELAY_MS);
    return true;
  }

  return { buildStandingsSnapshot, renderStandingsHtml, exportStandingsXlsx, exportStandingsHtml, exportStandingsPdf };
}

export type StandingsExports = ReturnType<typeof createStandingsExports>;

/** The report printed from a frame of the page itself: the host opens no second window. The frame stays until the
 * next report or 60 s after the print dialog was asked for. */
export function printInFrame(html: string, doc: Document = document, later = setTimeout): void {
  doc.getElementById('standings-print-frame')?.remove();
  const frame = doc.createElement('iframe');
  frame.id = 'standings-print-frame';
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position: fixed; right: 0; bottom: 0; width: 0; height: 0; border: 0; visibility: hidden;';
  frame.srcdoc = html;
  frame.addEventListener('load', () => {
    later(() => {
      frame.contentWindow?.focus();
      frame.contentWindow?.print();
      later(() => frame.remove(), 60000);
    }, PRINT_DELAY_MS);
  }, { once: true });
  doc.body.appendChild(frame);
}

/** The page's standings files, at the playhead of the playback service given and from its tracks. */
export function pageStandingsExports(service: () => { currentTs?: number; boatTracks?: Record<string, BoatTrack> }) {
  return createStandingsExports({
    store: pageStore,
    document: typeof document === 'undefined' ? null : document,
    playhead: () => service().currentTs,
    boatTracks: () => service().boatTracks,
    inHost,
    pickSavePath: (defaultName, filter) => hostDialog.save({ defaultPath: defaultName, filters: [filter] }),
    writeFile: (path, bytes) => hostFs.writeFile(path, bytes),
    download: (blob, name) => pageDownloads.download(blob, name),
    openWindow: () => (window.open('', '_blank') as PrintWindow | null) ?? null,
    printInPage: (html) => printInFrame(html),
    alert: (m) => (typeof alert === 'function' ? alert(m) : console.warn(m)),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    now: () => new Date(),
  });
}
