// The full-screen leaderboard: a floating table over the map for the race-day display, with the first ten boats
// (or the spotlighted ones), their speed, course, local wind and angle to it, distance to the line or the next
// mark, gap to the leader, velocity figures and data coverage. Shown and hidden through `__fsLeaderboard`.
import { FLOATING_PANEL_ATTR } from '../core/floating-panel';
import { angleDiff } from '../core/geo';
import { escapeHtml } from '../core/html';
import { warnOnce } from '../core/log';
import { isNumber } from '../core/numbers';
import { readableOn } from '../core/readable-colour';
import { isMarkEntry, NO_LEG_VMG, playheadOf, rankFleet } from '../panels/fleet-ranking';
import { coverageOf, type Fleet, type FleetEntry, type RaceInfo } from '../core/race-records';
import { fixed } from '../start/start-table';
import type { DerivedWind, LocalWind, SettledCourse } from '../core/wind-records';
import { makeDraggable } from '../ui/drag';
import { displayPlayhead, nearestTwdStep, WIND_STEP_REACH_SEC } from '../wind/wind-steps';
import {
  ACCENT,
  BACKED,
  BAD_FIGURE,
  CAUTION,
  FAINT,
  GOOD_FIGURE,
  LIGHT_TEXT,
  MUTED,
  SOFT_TEXT,
  VEERED,
  WHITE,
} from '../ui/palette';

export const MAX_ROWS = 10;
/** The settle window of the course test behind the TWA (s). */
export const SETTLE_WINDOW_SEC = 20;
/** At least this share of a track is real GPS for its figures to stand unmarked (%). */
export const GOOD_COVERAGE_PCT = 95;
export const FAIR_COVERAGE_PCT = 80;
/** A local wind this far from the fleet's counts as shifted (degrees). */
const LOCAL_SHIFT_DEG = 2;
/** A boat without a rank sorts as this. */
const NO_RANK = 999;

export const POS_KEY = 'qel_fslb_pos_v1';
export const MODE_KEY = 'qel_fslb_mode_v1';
export const NO_SPOTLIGHT_TEXT = 'No boats spotlighted. Use “Spotlight boats” in the sidebar, or switch to Top 10.';

export type LeaderboardMode = 'top' | 'spotlight';

const DIM = '#475569';

const TWD_TITLE =
  "The wind in THIS boat's patch of water, weighted from the tacks near it in space and time. Blue = backed (port lifted), " +
  'red = veered (starboard lifted), grey = same as the fleet. A trailing dot means too few or too distant tacks to be truly ' +
  "local, so the fleet figure is shown. Derived from the fleet's own manoeuvres — no sensor.";
const TWA_TITLE =
  "True wind angle: this boat's course against that wind. Positive is starboard tack. Blank before the gun, and while the " +
  'boat is turning, because a TWA off a swinging COG is meaningless. A course angle, so a few degrees wider than an ' +
  'instrument reads.';
/** What an empty wind cell needs. */
export const NEEDS_WIND = 'Derive the wind first: “Derive wind for this race” in the Live Stream panel';
const DATA_TITLE =
  "How much of this boat's track is real GPS. The rest was never received by DoroZuded over its Bluetooth mesh.";

/** What a render reads. */
export interface LeaderboardInput {
  fleet: Fleet | null | undefined;
  selectedBoats: readonly unknown[] | null | undefined;
  raceInfo: RaceInfo | null | undefined;
  derivedWind: DerivedWind | null | undefined;
  trackQuality: Record<string, number> | null | undefined;
  /** The playback service's playhead (ms), 0 when unset. */
  serviceTs: number | null | undefined;
  mode: LeaderboardMode;
  localWindAt(dw: DerivedWind, lat: number, lon: number, ts: number): LocalWind | null;
  courseSettled(track: unknown, ts: number): SettledCourse | null;
  trackBySail(sail: string): unknown;
  /** Digit grouping of the platform's locale. */
  formatInt?: (n: number) => string;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const dec = (v: unknown, d: number): string => (finite(v) ? fixed(v, d) : '—');
const span = (text: string, colour: string, title?: string): string =>
  `<span style="color:${colour};"${title ? ` title="${escapeHtml(title)}"` : ''}>${text}</span>`;

/** The competitors of the fleet: no marks, committee or coach boats, each with a sail label. */
export function competitorsOf(fleet: Fleet | null | undefined): FleetEntry[] {
  return Object.values(fleet ?? {}).filter((e) => e && !e.isMark && !e.isRC && e.semanticRole !== 'coach' && !!e.sail);
}

/** The boats shown, in rank order; null in the spotlight mode when none is selected. */
export function leaderboardBoats(all: FleetEntry[], mode: LeaderboardMode, selected: readonly unknown[] | null | undefined): FleetEntry[] | null {
  let list = all;
  if (mode === 'spotlight') {
    const wanted = new Set((Array.isArray(selected) ? selected : []).map(String));
    list = all.filter((e) => wanted.has(String(e.sail)) || wanted.has(String(e.sn)));
    if (!list.length) return null;
  }
  const rank = (e: FleetEntry): number => (isNumber(e.rank) ? e.rank : NO_RANK);
  return list
    .map((e, i) => ({ e, i }))
    .sort((a, b) => rank(a.e) - rank(b.e) || a.i - b.i)
    .slice(0, MAX_ROWS)
    .map((x) => x.e);
}

/** Gap to the leader in metres, from the progress of every competitor, else from the distance to the mark on the leader's leg. */
export function gapToLeader(row: FleetEntry, all: FleetEntry[]): number | null {
  let lead: number | null = null;
  for (const e of all) if (finite(e.progressMeters) && (lead === null || e.progressMeters > lead)) lead = e.progressMeters;
  if (lead !== null && finite(row.progressMeters)) return Math.max(0, Math.round(lead - row.progressMeters));
  const first = all.find((e) => e.rank === 1);
  if (first && row.leg === first.leg && isNumber(row.dtm) && isNumber(first.dtm)) return Math.max(0, Math.round(row.dtm - first.dtm));
  return null;
}

/** The fleet's wind direction at the playhead, when the derived wind has a step near it. */
export function fleetWindAtPlayhead(dw: DerivedWind | null | undefined, raceInfo: RaceInfo | null | undefined,
  serviceTs: number | null | undefined): { twd: number; ts: number; dw: DerivedWind } | null {
  const gun = raceInfo?.gunTs;
  if (!dw || dw.ok !== true || !gun) return null;
  const ts = displayPlayhead(serviceTs, raceInfo?.currentTs);
  if (!ts) return null;
  const near = nearestTwdStep(dw.series, (ts - gun) / 1000);
  // Far from every step of the series the race's mean direction stands, as on the wind card.
  if (!near || near.awaySec > WIND_STEP_REACH_SEC) return isNumber(dw.twd) ? { twd: dw.twd, ts, dw } : null;
  return { twd: near.step.twdTacks as number, ts, dw };
}

export { coverageOf };

/** A figure of a boat whose track is partly missing, marked as approximate. */
export function markApproximate(figure: string, coverage: number | null): string {
  if (figure === '—' || coverage === null || coverage >= GOOD_COVERAGE_PCT) return figure;
  return span(`~${figure}`, SOFT_TEXT,
    `Approximate — ${coverage}% of this boat's track is real GPS; the rest was never received over the mesh network.`);
}

function windCells(e: FleetEntry, input: LeaderboardInput, fw: ReturnType<typeof fleetWindAtPlayhead>): [string, string] {
  if (!fw) {
    const why = input.derivedWind?.ok === true ? undefined : NEEDS_WIND;
    return [span('—', DIM, why), span('—', DIM, why)];
  }
  const local = isNumber(e.lat) && isNumber(e.lon) ? input.localWindAt(fw.dw, e.lat, e.lon, fw.ts) : null;
  const dir = local ? local.twd : fw.twd;
  const shift = angleDiff(dir, fw.twd);
  let twd: string;
  if (local) {
    const colour = shift >= LOCAL_SHIFT_DEG ? VEERED : shift <= -LOCAL_SHIFT_DEG ? BACKED : MUTED;
    const verdict = shift >= LOCAL_SHIFT_DEG ? 'veered, starboard lifted here' : shift <= -LOCAL_SHIFT_DEG ? 'backed, port lifted here' : 'same as the fleet';
    const title =
      `Local wind: ${fixed(dir, 1)}°, ${shift >= 0 ? '+' : ''}${fixed(shift, 1)}° vs the fleet's ${Math.round(fw.twd)}° — ${verdict}. ` +
      `From ${local.n} tacks, typically ${local.medianDistM} m away, agreeing to ${local.spreadDeg}°` +
      `${local.local ? '' : ' — too few or too far to be truly local'}.`;
    twd = span(`${Math.round(dir)}°${local.local ? '' : span('·', DIM)}`, colour, title);
  } else {
    twd = span(`${Math.round(fw.twd)}°${span('·', DIM)}`, FAINT, `No tacks near this boat — showing the fleet wind of ${Math.round(fw.twd)}°`);
  }
  if (!isNumber(e.cog)) return [twd, span('—', DIM)];
  const settled = input.courseSettled(input.trackBySail(e.sail), fw.ts);
  if (!settled) return [twd, span('—', DIM, `No GPS in the last ${SETTLE_WINDOW_SEC} s for this boat`)];
  if (!settled.settled) {
    return [twd, span('↻', MUTED, `Course turned ${settled.turnDeg}° across the last ${SETTLE_WINDOW_SEC} s — manoeuvring, so a TWA would be meaningless`)];
  }
  const twa = angleDiff(dir, e.cog);
  const star = twa > 0;
  return [twd, span(`${star ? '+' : ''}${Math.round(twa)}°`, star ? GOOD_FIGURE : BAD_FIGURE,
    `${star ? 'Starboard' : 'Port'} tack, against this boat's own local wind of ${Math.round(dir)}°`)];
}

// Six pixels a side leave the eleven columns, headings on one line, inside the panel at 1280 px wide.
const CELL = 'padding:5px 6px;';
// A heading keeps to one line as its figures do: "VMG LEG" broken in two reads as two columns' names.
const th = (text: string, left = false, title?: string): string =>
  `<th style="${CELL}color:${MUTED};font-weight:bold;font-size:0.66rem;text-transform:uppercase;white-space:nowrap;text-align:${left ? 'left' : 'right'};"` +
  `${title ? ` title="${escapeHtml(title)}"` : ''}>${text}</th>`;
// A figure keeps to one line ("+107 m" never splits); a long boat name ends in an ellipsis, its whole in the tooltip.
const td = (html: string, style = '', left = false): string =>
  `<td style="${CELL}text-align:${left ? 'left' : 'right'};${left ? '' : 'white-space:nowrap;'}${style}">${html}</td>`;
// The name takes what the panel (at most min(840px, 50vw)) leaves beside the figures, about 560 px, and 9em at least.
const NAME = 'display:block;max-width:max(9em, min(840px, 50vw) - 560px);overflow:hidden;text-overflow:ellipsis;white-space:nowrap;';

/** The table's markup, or the spotlight hint. */
export function leaderboardHtml(input: LeaderboardInput): string {
  const all = competitorsOf(input.fleet);
  const rows = leaderboardBoats(all, input.mode, input.selectedBoats);
  if (!rows) return `<div style="color:${FAINT};font-size:0.82rem;padding:12px;">${NO_SPOTLIGHT_TEXT}</div>`;
  const formatInt = input.formatInt ?? ((n: number) => n.toLocaleString());
  const ri = input.raceInfo;
  const playhead = input.serviceTs || ri?.currentTs || 0;
  const preStart = !!ri?.gunTs && !!playhead && playhead < ri.gunTs;
  const fw = preStart ? null : fleetWindAtPlayhead(input.derivedWind, ri, input.serviceTs);

  const head =
    `<tr style="border-bottom:1px solid rgba(255,255,255,0.12);">` +
    th('#', true) + th('Boat', true) + th('SOG') + th('COG') + th('TWD', false, TWD_TITLE) + th('TWA', false, TWA_TITLE) +
    (preStart ? th('DTL', false, 'Distance to the start line') : th('DTM', false, 'Distance to the next mark')) +
    th('LDR Δ') + th('VMC', false, 'Velocity Made Course — live only') +
    th('VMG leg', false, 'Classic VMG of the last completed leg; overall VMG once finished') + th('DATA', false, DATA_TITLE) +
    '</tr>';

  const body = rows.map((e) => {
    const cov = coverageOf(e, input.trackQuality);
    const [twd, twa] = windCells(e, input, fw);
    const dist = preStart
      ? isNumber(e.dtlLine) ? span(String(Math.round(e.dtlLine)), e.dtlLine < 0 ? BAD_FIGURE : 'inherit') : '—'
      : markApproximate(isNumber(e.dtm) ? String(Math.round(e.dtm)) : '—', cov);
    const gap = gapToLeader(e, all);
    const gapText = gap === null ? '—' : gap === 0 ? span('Leader', GOOD_FIGURE) : span(`+${formatInt(gap)} m`, SOFT_TEXT);
    const vmc = e.vmc === null || e.vmc === undefined ? '—' : markApproximate(dec(e.vmc, 1), cov);
    const vmg = e.leg === 5 && finite(e.overallVmg) && e.overallVmg !== 0 ? `${fixed(e.overallVmg, 2)} ⚑` : dec(e.legVmg, 2);
    const vmgCell = vmg === '—' ? span('—', DIM, NO_LEG_VMG) : markApproximate(vmg, cov);
    const dataColour = cov === null ? FAINT : cov >= GOOD_COVERAGE_PCT ? GOOD_FIGURE : cov >= FAIR_COVERAGE_PCT ? CAUTION : BAD_FIGURE;
    return (
      `<tr style="border-bottom:1px solid rgba(255,255,255,0.06);">` +
      td(isNumber(e.rank) ? String(e.rank) : '–', `color:${MUTED};`, true) +
      td(`<b title="${escapeHtml(e.sail)}" style="${NAME}">${escapeHtml(e.sail)}</b>`, `color:${escapeHtml(readableOn(e.color || WHITE))};`, true) +
      td(dec(e.sog, 1)) +
      td(isNumber(e.cog) ? `${Math.round(e.cog)}°` : '—') +
      td(twd) +
      td(twa) +
      td(dist) +
      td(gapText) +
      td(vmc) +
      td(vmgCell) +
      td(cov === null ? '—' : `${cov}%`, `color:${dataColour};font-size:0.74rem;`) +
      '</tr>'
    );
  });
  return (
    `<table class="fslb-table" style="width:100%;border-collapse:collapse;font-variant-numeric:tabular-nums;font-size:0.82rem;">` +
    `<thead>${head}</thead><tbody>${body.join('')}</tbody></table>`
  );
}

/** The playback service's track for a sail label. Cached by device id; a hit is checked against the live table. */
export function trackLookup(tracks: () => Record<string, { sailNum?: string }> | null | undefined) {
  let table: unknown = null;
  let ids = new Map<string, string>();
  const rebuild = (t: Record<string, { sailNum?: string }>): void => {
    table = t;
    ids = new Map();
    for (const id in t) {
      const sail = t[id]?.sailNum;
      if (typeof sail === 'string' && !ids.has(sail)) ids.set(sail, id);
    }
  };
  return (sail: string): unknown => {
    const t = tracks();
    if (!t) return undefined;
    if (t !== table) rebuild(t);
    const hit = (): unknown => {
      const id = ids.get(sail);
      const track = id === undefined ? undefined : t[id];
      return track && track.sailNum === sail ? track : undefined;
    };
    const found = hit();
    if (found) return found;
    // Tracks added, removed or relabelled in place since the last build (a renamed boat keeps its record).
    rebuild(t);
    return hit();
  };
}

export interface LeaderboardStore {
  get(key: 'fleet' | 'selectedBoats' | 'raceInfo' | 'derivedWind' | 'trackQuality'): unknown;
  subscribe(key: 'fleet' | 'selectedBoats' | 'derivedWind', fn: () => void): () => void;
}

export interface LeaderboardDeps {
  document: Document;
  store: LeaderboardStore;
  streamService: { currentTs?: number; boatTracks?: Record<string, { sailNum?: string }> | null };
  localWindAt: LeaderboardInput['localWindAt'];
  courseSettled: LeaderboardInput['courseSettled'];
  storage: () => Pick<Storage, 'getItem' | 'setItem'> | null;
  global: Record<string, unknown>;
}

export interface FsLeaderboard {
  show(): void;
  hide(): void;
}

const MODE_BUTTON =
  `padding:3px 9px;border-radius:7px;cursor:pointer;font-weight:bold;font-size:0.74rem;color:${SOFT_TEXT};` +
  'background:rgba(255,255,255,0.08);border:1px solid rgba(255,255,255,0.15);';
const MODE_ACTIVE = `background:rgba(56,189,248,0.25);border-color:rgba(56,189,248,0.7);color:${ACCENT};`;

function readStored(storage: LeaderboardDeps['storage'], key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch (err) {
    warnOnce(`leaderboard.read:${key}`, `Leaderboard: the saved ${key} could not be read`, err);
    return null;
  }
}
function writeStored(storage: LeaderboardDeps['storage'], key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch (err) {
    // A full or refused storage only loses the preference.
    warnOnce(`leaderboard.write:${key}`, `Leaderboard: ${key} could not be saved, it lasts for this page only`, err);
  }
}

/** Builds the hidden leaderboard on the map container and publishes `__fsLeaderboard`. */
export function installFullscreenLeaderboard(deps: LeaderboardDeps): void {
  const doc = deps.document;
  const container = doc.getElementById('map-container');
  if (!container || doc.getElementById('fs-leaderboard')) return;

  const panel = doc.createElement('div');
  panel.id = 'fs-leaderboard';
  panel.setAttribute(FLOATING_PANEL_ATTR, '');
  // Below the map's top-right buttons and ending above its zoom buttons at the bottom right.
  panel.style.cssText =
    'position:absolute;top:200px;right:20px;max-height:calc(100% - 320px);overflow-y:auto;z-index:2000;display:none;flex-direction:column;' +
    'background:var(--over-map-bg);backdrop-filter:blur(8px);-webkit-backdrop-filter:blur(8px);' +
    'border:1px solid rgba(255,255,255,0.15);border-radius:14px;box-shadow:0 10px 30px rgba(0,0,0,0.45);' +
    `min-width:610px;max-width:min(840px, 50vw);padding:10px 12px;color:${LIGHT_TEXT};`;
  panel.innerHTML =
    `<div id="fslb-head" style="display:flex;align-items:center;gap:8px;margin-bottom:6px;">` +
    `<span id="fslb-drag" title="Drag to move" style="cursor:move;color:${MUTED};user-select:none;">⠿</span>` +
    `<span style="font-weight:bold;">🏆 Leaderboard</span>` +
    `<button id="fslb-mode-spot">Spotlight</button><button id="fslb-mode-top">Top 10</button>` +
    `<span style="flex:1;"></span>` +
    `<button id="fslb-min" title="Minimise / expand" style="${MODE_BUTTON}">▾</button></div>` +
    `<div id="fslb-body" style="max-height:46vh;overflow-y:auto;"></div>`;
  container.appendChild(panel);
  const body = panel.querySelector<HTMLElement>('#fslb-body')!;
  const spot = panel.querySelector<HTMLElement>('#fslb-mode-spot')!;
  const top = panel.querySelector<HTMLElement>('#fslb-mode-top')!;
  const min = panel.querySelector<HTMLElement>('#fslb-min')!;

  let mode: LeaderboardMode = readStored(deps.storage, MODE_KEY) === 'spotlight' ? 'spotlight' : 'top';
  const styleModes = (): void => {
    spot.style.cssText = MODE_BUTTON + (mode === 'spotlight' ? MODE_ACTIVE : '');
    top.style.cssText = MODE_BUTTON + (mode === 'top' ? MODE_ACTIVE : '');
  };
  styleModes();

  const trackBySail = trackLookup(() => deps.streamService.boatTracks);
  const shown = (): boolean => panel.style.display !== 'none';
  const render = (): void => {
    const s = deps.store;
    const fleet = s.get('fleet') as Fleet | undefined;
    const raceInfo = s.get('raceInfo') as RaceInfo | undefined;
    // Ranked here as the fleet panel ranks them: its throttled draw may come after this one, and while paused
    // (a seek) nothing would draw the table again.
    if (fleet) {
      const competitors = Object.values(fleet).filter((e) => e && !isMarkEntry(e));
      rankFleet(competitors, playheadOf(deps.streamService.currentTs, raceInfo?.currentTs));
    }
    body.innerHTML = leaderboardHtml({
      fleet,
      selectedBoats: s.get('selectedBoats') as unknown[] | undefined,
      raceInfo,
      derivedWind: s.get('derivedWind') as DerivedWind | null | undefined,
      trackQuality: s.get('trackQuality') as Record<string, number> | undefined,
      serviceTs: deps.streamService.currentTs,
      mode,
      localWindAt: deps.localWindAt,
      courseSettled: deps.courseSettled,
      trackBySail,
    });
  };
  const renderIfShown = (): void => {
    if (shown()) render();
  };
  const show = (): void => {
    panel.style.display = 'flex';
    render();
  };
  const hide = (): void => {
    panel.style.display = 'none';
  };

  const setMode = (m: LeaderboardMode): void => {
    mode = m;
    writeStored(deps.storage, MODE_KEY, m);
    styleModes();
    render();
  };
  spot.addEventListener('click', () => setMode('spotlight'));
  top.addEventListener('click', () => setMode('top'));
  min.addEventListener('click', () => {
    const minimised = body.style.display === 'none';
    body.style.display = minimised ? '' : 'none';
    min.textContent = minimised ? '▾' : '▸';
    panel.style.minWidth = minimised ? '610px' : '0';
  });

  // The stored place is used as it is: the container may not have its final size yet at start-up.
  try {
    const pos = JSON.parse(readStored(deps.storage, POS_KEY) ?? 'null') as { left?: unknown; top?: unknown } | null;
    if (pos && typeof pos.left === 'number') {
      panel.style.left = `${pos.left}px`;
      panel.style.top = `${Number(pos.top)}px`;
      panel.style.right = 'auto';
    }
  } catch (err) {
    // Unreadable: the default place stands.
    warnOnce('leaderboard.place', 'Leaderboard: the saved place is not JSON, the default place stands', err);
  }
  makeDraggable(panel.querySelector<HTMLElement>('#fslb-drag')!, panel, {
    bounds: () => container,
    onEnd: (p) => writeStored(deps.storage, POS_KEY, JSON.stringify(p)),
  });

  for (const key of ['fleet', 'selectedBoats', 'derivedWind'] as const) deps.store.subscribe(key, renderIfShown);
  doc.addEventListener('fullscreenchange', () => (doc.fullscreenElement ? show() : hide()));
  deps.global.__fsLeaderboard = { show, hide } satisfies FsLeaderboard;
}
