// Data pop-ups beside the selected boats: speeds, course, heel and trim, the wind the boat sails in, and its
// distances to the line, the mark and the leader. Pop-ups are reused; each rendering moves and refills them.
import type { Map as MapLibreMap } from 'maplibre-gl';
import { angleDiff, isInRangeLatLon } from '../core/geo';
import { escapeHtml } from '../core/html';
import { FLOATING_PANEL_ATTR, OVER_MAP_BAR_ATTR } from '../core/floating-panel';
import { isNumber } from '../core/numbers';
import { forgetMarkup, patchHtml } from '../ui/dom-patch';
import { readableOn } from '../core/readable-colour';
import type { StateStore } from '../core/state-store';
import { fleetScore } from '../panels/fleet-ranking';
import type { Fleet, FleetEntry, RaceInfo, TrackTable } from '../core/race-records';
import type { DerivedWind, LocalWind, SettledCourse, WindTrackLike } from '../core/wind-records';
import { courseSettled, localWindAt } from '../wind/wind-derivation';
import { displayPlayhead, nearestWindStep } from '../wind/wind-steps';
import { warnOnce } from '../core/log';
import { BACKED, BAD_FIGURE, VEERED, WHITE } from '../ui/palette';
import { MapPopup, type PopupLike, type PopupOptions } from './map-popup';

/** Seconds of course history that must have settled before a true wind angle is shown. */
export const TWA_SETTLE_WINDOW_SEC = 20;
/** Size a pop-up is taken to have until it has been measured (px). */
export const POPUP_DEFAULT_SIZE = { width: 190, height: 230 };
/** Room kept free between two pop-ups and between a pop-up and the map's edge (px). */
export const POPUP_GAP_PX = 6;
/** From the boat to the bottom of a pop-up right above it (px). */
export const POPUP_LIFT_PX = 12;
/** Stacking of the pop-ups: under every bar, menu and dialog of the map; the leader's on top of the others. */
export const POPUP_Z = '8';
export const LEADER_POPUP_Z = '9';
/** What a pixel of pop-up under a floating panel costs against one under a bar or another pop-up. */
const PANEL_OVERLAP_COST = 0.25;
const KN_TO_MS = 0.51444;
const SUCCESS = 'var(--success)';
const MUTED = 'var(--text-muted)';

export type { PopupLike, PopupOptions } from './map-popup';

/** What the pop-ups read besides the panel; every field has a default. */
export interface BoatPopupDeps {
  createPopup?: (options: PopupOptions) => PopupLike;
  localWindAt?: (dw: DerivedWind, lat: number, lon: number, ts: number) => LocalWind | null;
  courseSettled?: (track: WindTrackLike, ts: number) => SettledCourse | null;
  /** The document that gets the fold listener. */
  document?: Document;
}

/** The panel as the pop-ups use it. */
export interface PopupPanel {
  map: MapLibreMap | null;
  popups: Map<string, unknown>;
  _dataHidden: Set<string>;
  services: {
    store: StateStore;
    playback: () => { currentTs?: number | null; boatTracks?: TrackTable | null } | null;
  };
}

const defined = (v: unknown): v is number => v !== undefined && v !== null && !Number.isNaN(v);
const fixed = (v: number, digits: number): string => v.toFixed(digits);

/** A colour from a file goes into a style only when it is plainly a colour. */
export function safeColor(value: unknown, fallback = '#ffffff'): string {
  const text = String(value ?? '').trim();
  return /^(#[0-9a-f]{3,8}|[a-z]{3,30}|(rgb|hsl)a?\([0-9.,%\s]+\))$/i.test(text) ? text : fallback;
}

const isCompetitor = (e: FleetEntry): boolean => !e.isMark && !e.isRC;

/** The fleet entry of a selection value: the entry under that sail label, else the first with that device id. */
export function entryOfSelection(fleet: Fleet, value: string): FleetEntry | null {
  return selectionLookup(fleet)(value);
}

/**
 * `entryOfSelection` for many values of one fleet: the device ids are indexed once, at the first value that is not a
 * label, rather than the fleet walked for each selected boat on every tick.
 */
export function selectionLookup(fleet: Fleet): (value: string) => FleetEntry | null {
  let byId: Map<string, FleetEntry> | null = null;
  return (value) => {
    const bySail = Object.prototype.hasOwnProperty.call(fleet, value) ? fleet[value] : undefined;
    if (bySail) return bySail;
    if (!byId) {
      byId = new Map();
      for (const key of Object.keys(fleet)) {
        const e = fleet[key];
        if (!e) continue;
        const id = String(e.sn);
        if (!byId.has(id)) byId.set(id, e);
      }
    }
    return byId.get(value) ?? null;
  };
}

/** The leader: the competitor ranked 1, else the least fleet score at the playhead; the first on a tie. */
export function popupLeader(fleet: Fleet, playhead: number): FleetEntry | null {
  const competitors = Object.keys(fleet).map((k) => fleet[k]).filter((e) => e && isCompetitor(e));
  const ranked = competitors.find((e) => e.rank === 1);
  if (ranked) return ranked;
  let best: FleetEntry | null = null;
  let bestScore = Infinity;
  for (const e of competitors) {
    const score = fleetScore(e, playhead);
    if (score < bestScore) {
      bestScore = score;
      best = e;
    }
  }
  return best;
}

/** Speed for a time gap (m/s): the made-good speed when positive, else the speed over ground, at least 0.5 knots. */
const gapSpeed = (e: FleetEntry): number => Math.max(0.5, (isNumber(e.vmc) && e.vmc > 0 ? e.vmc : e.sog || 1)) * KN_TO_MS;

/** The boat's gap to the leader in metres and seconds. */
export function leaderGap(e: FleetEntry, leader: FleetEntry | null): { metres: number; seconds: number } {
  if (!leader) return { metres: 0, seconds: 0 };
  if (leader.leg === 5 && e.leg === 5) return { metres: e.finishDeltaMeters ?? 0, seconds: e.finishDeltaSeconds ?? 0 };
  if (leader.leg === 5) {
    const metres = isNumber(e.dtm) ? e.dtm : 0;
    return { metres, seconds: metres / gapSpeed(e) };
  }
  let metres: number;
  if (defined(leader.progressMeters) && defined(e.progressMeters)) {
    metres = Math.max(0, Math.round(leader.progressMeters - e.progressMeters));
  } else if (defined(e.dtldr)) metres = e.dtldr;
  else if (defined(e.dtl)) metres = e.dtl;
  else metres = Math.abs((leader.dtm ?? 0) - (e.dtm ?? 0));
  return { metres, seconds: metres / gapSpeed(leader) };
}

export interface PopupBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** A pop-up to place: its boat on the screen (px, in the map) and its size. */
export interface PopupSpot {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Offsets of a pop-up anchored at its bottom centre, in the order tried: above the boat, below it, beside those two
 * (a row of three), level with the boat on either side, and a second row above.
 */
export function popupOffsets(width: number, height: number): [number, number][] {
  const beside = width + 2 * POPUP_GAP_PX;
  const below = height + POPUP_LIFT_PX;
  const level = width / 2 + POPUP_LIFT_PX;
  const above2 = -POPUP_LIFT_PX - height - 2 * POPUP_GAP_PX;
  const below2 = below + height + 2 * POPUP_GAP_PX;
  return [
    [0, -POPUP_LIFT_PX], [0, below], [beside, -POPUP_LIFT_PX], [-beside, -POPUP_LIFT_PX], [beside, below], [-beside, below],
    [level, height / 2], [-level, height / 2], [0, above2],
    // Farther out, for a cluster of boats beside a bar: a second row below and a second column either side.
    [0, below2], [beside, above2], [-beside, above2], [beside, below2], [-beside, below2],
    [2 * beside, -POPUP_LIFT_PX], [-2 * beside, -POPUP_LIFT_PX], [2 * beside, below], [-2 * beside, below],
  ];
}

// The offsets of each pop-up size, made once: every pop-up tries them on every tick.
const offsetsBySize = new Map<string, readonly (readonly [number, number])[]>();
function offsetsFor(width: number, height: number): readonly (readonly [number, number])[] {
  const key = `${width}x${height}`;
  let held = offsetsBySize.get(key);
  if (!held) {
    if (offsetsBySize.size > 64) offsetsBySize.clear();
    held = popupOffsets(width, height);
    offsetsBySize.set(key, held);
  }
  return held;
}

const area = (a: PopupBox, b: PopupBox): number =>
  Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));

/** A place on the grid: its offset, cost, distance from the boat (px) and index in grid order. */
interface GridSpot {
  dx: number;
  dy: number;
  cost: number;
  distance: number;
  k: number;
}

/** `a` comes before `b` when the grid is taken nearest first, equal distances in grid order. */
const nearer = (a: GridSpot, b: GridSpot | null): boolean => !b || a.distance < b.distance || (a.distance === b.distance && a.k < b.k);

/** What a place of a pop-up costs: the part outside the map, over the pop-ups placed and bars, and under panels. */
interface Obstacles {
  inner: PopupBox;
  placed: readonly PopupBox[];
  under: readonly PopupBox[];
}

/**
 * The place on a quarter-pop-up grid over the map that the pop-up takes when no place next to its boat is free, or
 * null to keep the best of those: where a cluster of boats beside the map's bars leaves no room next to a boat, its
 * pop-up goes to the nearest free place rather than over another. The grid is taken nearest first and the first
 * place that costs less than every place before it, and nothing, ends the search; else the least cost is taken. Found
 * in one pass over the grid, without sorting it, since it runs on every tick where a cluster leaves a pop-up no place
 * beside its boat. (A cost can come out a rounding error below zero: such a place before the first free one takes
 * the search to the end.) Each cost is the one `costAt` of placeInOrder gives, to the last bit: a box's sides
 * across depend on its column only and its sides up and down on its row only, so each column keeps the boxes it
 * overlaps across and a row measures only those; the boxes it leaves out would add nothing.
 */
function gridSpot(s: PopupSpot, width: number, height: number, cost: number, o: Obstacles): GridSpot | null {
  let free: GridSpot | null = null;
  let below: GridSpot | null = null;
  let least: GridSpot | null = null;
  let k = 0;
  const full = s.width * s.height;
  const across = (left: number, right: number, b: PopupBox): number => Math.max(0, Math.min(right, b.right) - Math.max(left, b.left));
  const upDown = (top: number, bottom: number, b: PopupBox): number => Math.max(0, Math.min(bottom, b.bottom) - Math.max(top, b.top));
  const placedCols: { b: PopupBox; w: number }[] = [];
  const underCols: { b: PopupBox; w: number }[] = [];
  for (let x = s.width / 2 + POPUP_GAP_PX; x <= width - s.width / 2 - POPUP_GAP_PX; x += s.width / 4) {
    const dx = x - s.x;
    const left = s.x + dx - s.width / 2;
    const right = s.x + dx + s.width / 2;
    const innerW = across(left, right, o.inner);
    placedCols.length = 0;
    underCols.length = 0;
    for (const b of o.placed) {
      const w = across(left, right, b);
      if (w > 0) placedCols.push({ b, w });
    }
    for (const b of o.under) {
      const w = across(left, right, b);
      if (w > 0) underCols.push({ b, w });
    }
    for (let y = s.height + POPUP_GAP_PX; y <= height - POPUP_GAP_PX; y += s.height / 4) {
      const dy = y - s.y;
      const top = s.y + dy - s.height;
      const bottom = s.y + dy;
      const outside = full - innerW * upDown(top, bottom, o.inner);
      let overPlaced = 0;
      for (const c of placedCols) overPlaced += c.w * upDown(top, bottom, c.b);
      let overPanels = 0;
      for (const c of underCols) overPanels += c.w * upDown(top, bottom, c.b);
      const spotCost = outside + overPlaced + PANEL_OVERLAP_COST * overPanels;
      const at = k++;
      // Only a place that can win is measured and kept.
      if (spotCost > 0 && least && spotCost > least.cost) continue;
      const spot = { dx, dy, cost: spotCost, distance: Math.hypot(dx, dy), k: at };
      if (spot.cost === 0 && nearer(spot, free)) free = spot;
      if (spot.cost < 0 && nearer(spot, below)) below = spot;
      if (!least || spot.cost < least.cost || (spot.cost === least.cost && nearer(spot, least))) least = spot;
    }
  }
  if (free && (!below || nearer(free, below))) return free;
  return least && least.cost < cost ? least : null;
}

const padded = (b: PopupBox): PopupBox =>
  ({ left: b.left - POPUP_GAP_PX, top: b.top - POPUP_GAP_PX, right: b.right + POPUP_GAP_PX, bottom: b.bottom + POPUP_GAP_PX });

/**
 * Offsets that keep each pop-up inside the map (width x height, px) and clear of the map's bars (`bars`, px in the
 * map) and of the pop-ups placed before it, taken in order, and where there is room clear of the floating panels
 * (`panels`); a pop-up that fits nowhere takes the place it overlaps least. Only arithmetic: the sizes come in
 * measured.
 */
export function placePopups(spots: readonly PopupSpot[], width: number, height: number, bars: readonly PopupBox[] = [],
  panels: readonly PopupBox[] = []): [number, number][] {
  const first = placeInOrder(spots, spots.map((_, i) => i), width, height, bars, panels);
  if (first.cost === 0 || spots.length > MAX_REORDERED_POPUPS) return first.offsets;
  // Taken in the given order the first pop-ups can take the room the last one needed: a few are tried in every order.
  let best = first;
  for (const order of permutations(spots.length)) {
    const tried = placeInOrder(spots, order, width, height, bars, panels);
    if (tried.cost < best.cost) best = tried;
    if (best.cost === 0) break;
  }
  return best.offsets;
}

/** Up to this many pop-ups are tried in every order when the first order leaves one over another. */
const MAX_REORDERED_POPUPS = 4;

function permutations(n: number): number[][] {
  if (n <= 1) return [[0]];
  return permutations(n - 1).flatMap((p) => Array.from({ length: n }, (_, k) => [...p.slice(0, k), n - 1, ...p.slice(k)]));
}

function placeInOrder(spots: readonly PopupSpot[], order: readonly number[], width: number, height: number,
  bars: readonly PopupBox[], panels: readonly PopupBox[]): { offsets: [number, number][]; cost: number } {
  const inner: PopupBox = { left: POPUP_GAP_PX, top: POPUP_GAP_PX, right: width - POPUP_GAP_PX, bottom: height - POPUP_GAP_PX };
  const placed: PopupBox[] = bars.map(padded);
  const under = panels.map(padded);
  const offsets: [number, number][] = spots.map(() => [0, -POPUP_LIFT_PX]);
  let total = 0;
  for (const i of order) {
    const s = spots[i];
    const boxAt = (dx: number, dy: number): PopupBox =>
      ({ left: s.x + dx - s.width / 2, right: s.x + dx + s.width / 2, top: s.y + dy - s.height, bottom: s.y + dy });
    const costAt = (dx: number, dy: number): number => {
      const box = boxAt(dx, dy);
      const outside = s.width * s.height - area(box, inner);
      let overPlaced = 0;
      for (const p of placed) overPlaced += area(box, p);
      let overPanels = 0;
      for (const p of under) overPanels += area(box, p);
      return outside + overPlaced + PANEL_OVERLAP_COST * overPanels;
    };
    let bestBox: PopupBox | null = null;
    let bestCost = Infinity;
    // The first place that costs less than the ones before it, and nothing, is taken.
    for (const [dx, dy] of offsetsFor(s.width, s.height)) {
      const cost = costAt(dx, dy);
      if (cost >= bestCost) continue;
      [offsets[i], bestBox, bestCost] = [[dx, dy], boxAt(dx, dy), cost];
      if (cost === 0) break;
    }
    // The grid over the whole map is searched only when no place next to the boat is free (not on most ticks).
    if (bestCost > 0) {
      const spot = gridSpot(s, width, height, bestCost, { inner, placed, under });
      if (spot) [offsets[i], bestBox, bestCost] = [[spot.dx, spot.dy], boxAt(spot.dx, spot.dy), spot.cost];
    }
    if (bestBox) placed.push(padded(bestBox));
    total += bestCost === Infinity ? 0 : bestCost;
  }
  return { offsets, cost: total };
}

/** One row of a pop-up's grid: its label, the figure with a note in small type after it (or none), its style and tip. */
export interface PopupRow {
  label: string;
  text: string;
  note: string;
  style: string;
  title: string;
}

const row = (label: string, text: string, style = '', title = '', note = ''): PopupRow => ({ label, text, note, style, title });
const valueStyle = (style: string): string => `font-weight:500;${style}`;

/** A row as markup; its label, figure and note are plain texts written as they are. */
const rowMarkup = (r: PopupRow): string =>
  `<span class="bdp-label" style="color:${MUTED}">${r.label}</span>` +
  `<span class="bdp-value" style="${valueStyle(r.style)}"${r.title ? ` title="${escapeHtml(r.title)}"` : ''}>` +
  `${r.text}${r.note ? ` <small style="color:${MUTED}">${r.note}</small>` : ''}</span>`;

export interface WindReadoutContext {
  derivedWind: DerivedWind | null | undefined;
  raceInfo: RaceInfo | null | undefined;
  /** The playback service's playhead (ms), when it has one. */
  serviceTs: number | null | undefined;
  boatTracks: TrackTable | null | undefined;
  localWindAt: NonNullable<BoatPopupDeps['localWindAt']>;
  courseSettled: NonNullable<BoatPopupDeps['courseSettled']>;
}

/** The wind rows of a boat's pop-up as markup, or empty text when no wind can be shown. */
export function renderWindReadout(e: FleetEntry, sail: string, ctx: WindReadoutContext): string {
  return windReadoutRows(e, sail, ctx).map(rowMarkup).join('');
}

/** The wind rows of a boat's pop-up, none when no wind can be shown. */
export function windReadoutRows(e: FleetEntry, sail: string, ctx: WindReadoutContext): PopupRow[] {
  try {
    const dw = ctx.derivedWind;
    const gun = ctx.raceInfo?.gunTs;
    if (!dw || !dw.ok || !isNumber(gun) || !gun) return [];
    const playhead = displayPlayhead(ctx.serviceTs, ctx.raceInfo?.currentTs);
    if (playhead === null || playhead < gun) return [];
    const step = nearestWindStep(dw.series, (playhead - gun) / 1000);
    if (!step) return [];

    const fleetTwd = step.twdTacks as number;
    const local = isNumber(e.lat) && isNumber(e.lon) ? ctx.localWindAt(dw, e.lat, e.lon, playhead) : null;
    const shown = local ? local.twd : fleetTwd;
    const diff = angleDiff(shown, fleetTwd);
    const colour = diff >= 2 ? VEERED : diff <= -2 ? BACKED : WHITE;
    const note = local ? `${diff >= 0 ? '+' : ''}${fixed(diff, 0)}° vs fleet` : 'fleet value';
    const twdTip =
      (local
        ? `Local wind from ${local.n} tacks, typically ${local.medianDistM} m away, agreeing to ${local.spreadDeg}°.` +
          (local.local ? '' : ' Too few or too far to be truly local.')
        : 'No tacks near this boat — showing the fleet wind.') + ' Derived from the fleet, no sensor. About ±6°.';
    const rows = [row('TWD', `${Math.round(shown)}°`, `color:${colour}`, twdTip, note)];

    const track = firstTrackOf(ctx.boatTracks, sail);
    const settled = isNumber(e.cog) && track ? ctx.courseSettled(track, playhead) : null;
    if (!isNumber(e.cog) || !settled) {
      rows.push(row('TWA', '—', `color:${MUTED}`,
        `Not enough GPS in the last ${TWA_SETTLE_WINDOW_SEC} s to know the course had settled`));
    } else if (!settled.settled) {
      rows.push(row('TWA', '↻ turning', `color:${MUTED}`,
        `Course turned ${settled.turnDeg}° across the last ${TWA_SETTLE_WINDOW_SEC} s — manoeuvring, so a TWA would be meaningless`));
    } else {
      const angle = angleDiff(shown, e.cog);
      const starboard = angle > 0;
      rows.push(row('TWA', `${starboard ? '+' : ''}${Math.round(angle)}°`,
        `color:${starboard ? SUCCESS : BAD_FIGURE}`,
        `${starboard ? 'Starboard' : 'Port'} tack. Course angle, not heading — reads 3-5° wider than an instrument because of leeway. Absolute value ±7°; the DIFFERENCE between two boats in the same water is good to 2-3°.`,
        starboard ? 'stb' : 'port'));
    }
    return rows;
  } catch (err) {
    warnOnce('boat-popups.wind', 'Boat pop-up: the wind lines could not be drawn and are left out', err);
    return [];
  }
}

function firstTrackOf(tracks: TrackTable | null | undefined, sail: string): WindTrackLike | null {
  if (!tracks) return null;
  for (const id of Object.keys(tracks)) {
    if (tracks[id]?.sailNum === sail) return tracks[id] as unknown as WindTrackLike;
  }
  return null;
}

// A boat's colour is the same on every tick: its readable form is worked out once.
const headColours = new Map<unknown, string>();
function headColour(colour: unknown): string {
  let held = headColours.get(colour);
  if (held === undefined) {
    if (headColours.size > 1000) headColours.clear();
    held = readableOn(safeColor(colour));
    headColours.set(colour, held);
  }
  return held;
}

export interface PopupContentInput {
  entry: FleetEntry;
  value: string;
  folded: boolean;
  isLeader: boolean;
  gap: { metres: number; seconds: number };
  windRows: readonly PopupRow[];
}

/** What one pop-up shows: the header (rank and label, in the boat's colour, and the fold control) and its rows. */
export interface PopupModel {
  name: string;
  colour: string;
  /** The selection value the fold control stands for. */
  value: string;
  folded: boolean;
  /** Empty when folded. */
  rows: PopupRow[];
}

export function popupModel({ entry: e, value, folded, isLeader, gap, windRows }: PopupContentInput): PopupModel {
  const rank = isNumber(e.rank) ? `#${e.rank} ` : '';
  const rows: PopupRow[] = [];
  if (!folded) {
    const sog = isNumber(e.sog) ? e.sog : 0;
    const vmc = isNumber(e.vmc) ? e.vmc : 0;
    const vmcColour = vmc > 0 && vmc >= 0.8 * sog ? SUCCESS : vmc < 0 ? BAD_FIGURE : WHITE;
    rows.push(row('VMC', `${fixed(Math.abs(vmc), 1)} kts`, `color:${vmcColour}`));
    rows.push(row('SOG', `${fixed(sog, 1)} kts`));
    rows.push(row('COG', `${Math.round(isNumber(e.cog) ? e.cog : 0)}°`));
    rows.push(...windRows);
    if (isNumber(e.heel)) rows.push(row('Heel', `${fixed(Math.abs(e.heel), 0)}° ${e.heel >= 0 ? 'Stb' : 'Port'}`));
    if (isNumber(e.trim)) rows.push(row('Trim', `${fixed(Math.abs(e.trim), 0)}° ${e.trim >= 0 ? 'bow up' : 'bow dn'}`));
    if ((e.leg ?? 0) === 0) {
      const dtl = isNumber(e.dtlLine) ? e.dtlLine : 0;
      const speed = Math.max(0.5, (isNumber(e.vmc) && e.vmc > 0 ? e.vmc : e.sog || 1) * KN_TO_MS);
      rows.push(row('DTL meter', `${fixed(dtl, 0)} m`));
      rows.push(row('DTL seconds', `${fixed(dtl / speed, 0)} s`));
    } else {
      const toFinish = e.targetName === 'Finish Line' || e.targetName === 'Finished' || e.leg >= 4;
      rows.push(row(toFinish ? 'DTF' : 'DTM', `${fixed(e.dtm || 0, 0)} m`));
      const leaderStyle = `color:${SUCCESS};font-weight:600`;
      rows.push(isLeader ? row('LDR meter', 'Leader', leaderStyle) : row('LDR meter', `+${fixed(gap.metres, 0)} m`));
      rows.push(isLeader ? row('LDR seconds', 'Leader', leaderStyle) : row('LDR seconds', `+${fixed(gap.seconds, 0)} s`));
    }
  }
  return { name: rank + (e.sail ?? ''), colour: headColour(e.color), value, folded, rows };
}

const headStyle = (colour: string): string => `color:${colour};font-weight:700;display:flex;justify-content:space-between;gap:10px`;

/** The markup of a pop-up. */
export function popupMarkup(m: PopupModel): string {
  const fold = m.folded
    ? `<span class="bdp-fold" data-databoat="${escapeHtml(m.value)}" title="Show data">▸</span>`
    : `<span class="bdp-fold" data-databoat="${escapeHtml(m.value)}" title="Hide data">▾</span>`;
  let html =
    `<div class="bdp" style="font-family:Inter, sans-serif">` +
    `<div class="bdp-head" style="${headStyle(m.colour)}">` +
    `<span>${escapeHtml(m.name)}</span>${fold}</div>`;
  if (!m.folded) {
    html += `<div class="bdp-grid" style="display:grid;grid-template-columns:auto auto;gap:2px 12px;font-size:12px;margin-top:6px">${m.rows.map(rowMarkup).join('')}</div>`;
  }
  return `${html}</div>`;
}

/** The markup of one pop-up: the header, and unless folded the data rows. */
export function popupContent(input: PopupContentInput): string {
  return popupMarkup(popupModel(input));
}

/** The nodes of a pop-up written on a tick: the header's name and each row's label, figure and note. */
interface PopupNodes {
  head: HTMLElement;
  name: HTMLElement;
  rows: { label: HTMLElement; value: HTMLElement; lead: Text | null; note: HTMLElement | null }[];
}

/** The rows' texts go into the markup as they are: only texts without markup characters are written as texts. */
const plainText = (t: string): boolean => t.indexOf('<') < 0 && t.indexOf('&') < 0;

/** The same header, fold and rows with and without a note, in the same order: the figures can be written in place. */
function sameLayout(a: PopupModel, b: PopupModel): boolean {
  if (a.folded !== b.folded || a.value !== b.value || a.rows.length !== b.rows.length) return false;
  for (let i = 0; i < b.rows.length; i++) {
    const r = b.rows[i];
    if (!a.rows[i].note !== !r.note || !plainText(r.label) || !plainText(r.text) || !plainText(r.note)) return false;
  }
  return true;
}

/** The nodes of a pop-up its markup made, or null when they are not as the markup of its model makes them. */
function nodesOf(body: HTMLElement, m: PopupModel): PopupNodes | null {
  const head = body.querySelector<HTMLElement>('.bdp-head');
  const name = head?.firstElementChild as HTMLElement | null | undefined;
  if (!head || !name) return null;
  const cells = m.folded ? [] : [...(body.querySelector('.bdp-grid')?.children ?? [])] as HTMLElement[];
  if (cells.length !== 2 * m.rows.length) return null;
  const rows: PopupNodes['rows'] = [];
  for (let i = 0; i < m.rows.length; i++) {
    const value = cells[2 * i + 1];
    const lead = value.firstChild instanceof Text ? value.firstChild : null;
    const note = value.querySelector<HTMLElement>('small');
    if (m.rows[i].note && (!lead || !note)) return null;
    rows.push({ label: cells[2 * i], value, lead, note });
  }
  return { head, name, rows };
}

/**
 * Brings a pop-up to its model. With the layout it shows already, the figures, colours and tips that changed are
 * written into its nodes: a tick changes a few figures, and making, cutting and comparing the whole markup for it
 * cost more than the rest of the pop-up. Otherwise its markup is patched in.
 */
function fillPopup(view: PopupView, m: PopupModel): void {
  const was = view.model;
  const nodes = view.nodes;
  if (!was || !nodes || !sameLayout(was, m)) {
    // Written past the patch before: its note of the markup no longer holds.
    if (nodes) forgetMarkup(view.body);
    patchHtml(view.body, popupMarkup(m));
    view.model = m;
    view.nodes = nodesOf(view.body, m);
    return;
  }
  if (was.name !== m.name) nodes.name.textContent = m.name;
  if (was.colour !== m.colour) nodes.head.setAttribute('style', headStyle(m.colour));
  for (let i = 0; i < m.rows.length; i++) {
    const r = m.rows[i];
    const o = was.rows[i];
    const n = nodes.rows[i];
    if (o.label !== r.label) n.label.textContent = r.label;
    if (r.note) {
      if (o.text !== r.text) n.lead!.nodeValue = `${r.text} `;
      if (o.note !== r.note) n.note!.textContent = r.note;
    } else if (o.text !== r.text) {
      if (r.text && n.lead && n.lead === n.value.firstChild && !n.lead.nextSibling) n.lead.nodeValue = r.text;
      else {
        n.value.textContent = r.text;
        n.lead = n.value.firstChild instanceof Text ? n.value.firstChild : null;
      }
    }
    if (o.style !== r.style) n.value.setAttribute('style', valueStyle(r.style));
    if (o.title !== r.title) {
      if (r.title) n.value.setAttribute('title', r.title);
      else n.value.removeAttribute('title');
    }
  }
  view.model = m;
}

/** What a pop-up shows now: its own content element and the last values given to it. */
interface PopupView {
  body: HTMLElement;
  model: PopupModel | null;
  nodes: PopupNodes | null;
  lon: number;
  lat: number;
  offset: string;
  /** The stacking order written to its element. */
  zIndex: string;
  /** Measured size (px), and the rows and map size it was measured for. */
  size: { width: number; height: number } | null;
  sizeKey: string;
  /** Its size comes from the panel's size watch, not from a measure in the rendering. */
  watched: boolean;
}
const views = new WeakMap<PopupLike, PopupView>();

// One fold listener per page; it acts on the panel that rendered last (one panel per window).
const foldTargets = new WeakMap<Document, { panel: PopupPanel; deps: BoatPopupDeps }>();

function installFoldListener(doc: Document, panel: PopupPanel, deps: BoatPopupDeps): void {
  const installed = foldTargets.has(doc);
  foldTargets.set(doc, { panel, deps });
  if (installed) return;
  doc.addEventListener('click', (ev) => {
    const control = (ev.target as Element | null)?.closest?.('[data-databoat]');
    const current = foldTargets.get(doc);
    if (!control || !current) return;
    ev.stopPropagation();
    const value = control.getAttribute('data-databoat') ?? '';
    const hidden = current.panel._dataHidden;
    if (hidden.has(value)) hidden.delete(value);
    else hidden.add(value);
    renderPopups(current.panel, current.deps);
  });
}

// A bar or panel shown, hidden, moved or added over a still map moves the pop-ups out of its way: the map draws
// nothing then, so nothing else would place them again. The same watch says when the bars must be looked up again:
// walking them and writing their key on every tick cost more than the placement they feed.
interface BarWatch {
  observer: MutationObserver;
  watched: Set<Element>;
  rerender: () => void;
  /** The bars as last looked up, or null when a change since makes them stale. */
  over: { els: HTMLElement[]; key: string } | null;
}
const barWatches = new WeakMap<HTMLElement, BarWatch>();

/** A change the watch saw: a bar's style or children, the map's own children, or a bar laid over it from outside. */
const touchesBars = (r: MutationRecord): boolean =>
  r.target.nodeName !== 'BODY' || [...r.addedNodes, ...r.removedNodes].some((n) => n instanceof Element && n.hasAttribute(OVER_MAP_BAR_ATTR));

/** The bars over the map, from the watch while nothing changed since they were last looked up. */
function watchedBars(container: HTMLElement, rerender: () => void): { els: HTMLElement[]; key: string } {
  if (typeof MutationObserver === 'undefined') return barsOver(container);
  let watch = barWatches.get(container);
  if (!watch) {
    const w: BarWatch = {
      watched: new Set<Element>(),
      rerender,
      over: null,
      observer: new MutationObserver((records) => {
        if (!records.some(touchesBars)) return;
        w.over = null;
        w.rerender();
      }),
    };
    w.observer.observe(container, { childList: true });
    const body = container.ownerDocument.body;
    if (body && body !== container) w.observer.observe(body, { childList: true });
    barWatches.set(container, w);
    watch = w;
  }
  watch.rerender = rerender;
  // Changes made in this same task are not delivered yet: taken here, they count now.
  if (watch.over && watch.observer.takeRecords().some(touchesBars)) watch.over = null;
  if (!watch.over) {
    watch.over = barsOver(container);
    const watchOne = (el: Element, options: MutationObserverInit) => {
      if (watch!.watched.has(el)) return;
      watch!.watched.add(el);
      watch!.observer.observe(el, options);
    };
    for (const el of watch.over.els) watchOne(el, { attributes: true, attributeFilter: ['style'], childList: true });
    // The map's corners, where its controls are added.
    for (const el of container.querySelectorAll('.maplibregl-control-container > *')) watchOne(el, { childList: true });
  }
  return watch.over;
}

/** Opens, moves, fills and closes the data pop-ups of the selected boats. */
export function renderPopups(panel: PopupPanel, deps: BoatPopupDeps = {}): void {
  const map = panel.map;
  const st = panel.services.store;
  const fleet = st.get('fleet') as Fleet | undefined;
  if (!fleet || !map) return;
  const doc = deps.document ?? (typeof document === 'undefined' ? undefined : document);
  if (doc) installFoldListener(doc, panel, deps);
  // The bars over the map, looked up once a rendering: the watch and the placement both read them.
  const container = typeof map.getContainer === 'function' ? map.getContainer() : null;
  const bars = container ? watchedBars(container, () => renderPopups(panel, deps)) : null;

  const selected = ((st.get('selectedBoats') as readonly string[] | undefined) ?? []).map(String);
  const popups = panel.popups as Map<string, PopupLike>;
  // A boat without data, or whose position is no place on the earth, has no pop-up: the map refuses the place.
  const entryOf = selectionLookup(fleet);
  const shownEntry = (value: string): FleetEntry | null => {
    const e = entryOf(value);
    return e && e.hasData !== false && isInRangeLatLon(e.lat, e.lon) ? e : null;
  };
  const sizes = watchSizes(panel);
  for (const [value, popup] of [...popups]) {
    const e = selected.includes(value) ? shownEntry(value) : null;
    if (!e) {
      const el = popup.getElement();
      if (el && sizes?.views.delete(el)) sizes.observer.unobserve(el);
      popup.remove();
      popups.delete(value);
    }
  }

  const pb = panel.services.playback();
  const leader = popupLeader(fleet, isNumber(pb?.currentTs) ? pb.currentTs : 0);
  const windCtx: WindReadoutContext = {
    derivedWind: st.get('derivedWind') as DerivedWind | null,
    raceInfo: st.get('raceInfo'),
    serviceTs: pb?.currentTs,
    boatTracks: pb?.boatTracks,
    localWindAt: deps.localWindAt ?? ((dw, lat, lon, ts) => localWindAt(dw, lat, lon, ts)),
    courseSettled: deps.courseSettled ?? ((track, ts) => courseSettled(track, ts)),
  };
  const createPopup = deps.createPopup ?? ((o: PopupOptions) => new MapPopup(o));
  // Contents are written first and the pop-ups moved after; the placement itself is arithmetic on their sizes.
  const shown: [PopupLike, PopupView, FleetEntry][] = [];
  const fills: [PopupView, PopupModel][] = [];
  for (const value of selected) {
    const e = shownEntry(value);
    if (!e) continue;
    let popup = popups.get(value);
    if (!popup) {
      popup = createPopup({ closeButton: false, closeOnClick: false, className: 'boat-data-popup', anchor: 'bottom' });
      const body = (doc ?? document).createElement('div');
      const view: PopupView = { body, model: null, nodes: null, lon: e.lon, lat: e.lat, offset: '', zIndex: '', size: null, sizeKey: '', watched: false };
      views.set(popup, view);
      popup.setLngLat([e.lon, e.lat]).setDOMContent(body).addTo(map);
      popups.set(value, popup);
      const el = popup.getElement();
      if (el && sizes) {
        sizes.views.set(el, view);
        sizes.observer.observe(el);
        view.watched = true;
      }
    }
    const view = views.get(popup)!;
    const isLeader = e === leader;
    const el = popup.getElement();
    const zIndex = isLeader ? LEADER_POPUP_Z : POPUP_Z;
    // Written only when it changed: reading an element's style on every tick costs more than the write it saves.
    if (el && view.zIndex !== zIndex) {
      el.style.zIndex = zIndex;
      view.zIndex = zIndex;
    }
    shown.push([popup, view, e]);
    fills.push([view, popupModel({
      entry: e,
      value,
      folded: panel._dataHidden.has(value),
      isLeader,
      gap: leaderGap(e, leader),
      windRows: windReadoutRows(e, e.sail, windCtx),
    })]);
  }
  // Only the figures that changed are written: the rest of the pop-up keeps its nodes, and a press on its fold
  // button is not lost to a tick between mouse-down and mouse-up.
  for (const [view, model] of fills) fillPopup(view, model);
  placeShown(map, shown, container, bars);
  // A size the page reports later moves these pop-ups again; their contents are already written.
  if (sizes) sizes.place = () => placeShown(map, shown, container, container ? watchedBars(container, () => renderPopups(panel, deps)) : null);
}

/**
 * Lets go of what the pop-ups keep for a panel that is destroyed: its pop-ups, the size watch and the watch on the
 * bars over its map, which would otherwise hold the panel and its map for the life of the page.
 */
export function releasePopups(panel: PopupPanel): void {
  const sizes = sizeWatches.get(panel);
  sizes?.observer.disconnect();
  sizeWatches.delete(panel);
  const container = panel.map && typeof panel.map.getContainer === 'function' ? panel.map.getContainer() : null;
  const bars = container ? barWatches.get(container) : undefined;
  if (container && bars) {
    bars.observer.disconnect();
    barWatches.delete(container);
  }
  for (const popup of (panel.popups as Map<string, PopupLike>).values()) popup.remove();
  panel.popups.clear();
}

/**
 * The pop-ups' sizes as the page lays them out, for each panel: read when a pop-up's size changed, after the page's
 * own layout and before it is painted, and the pop-ups placed again then. Measured in the middle of a tick instead,
 * a pop-up whose rows changed (a boat crossing the line, the wind rows at the gun) made the whole page lay itself
 * out there and then. Null where the platform has no ResizeObserver.
 */
interface SizeWatch {
  observer: ResizeObserver;
  views: Map<Element, PopupView>;
  /** Places the pop-ups of the last rendering again with the sizes now known. */
  place: () => void;
}
const sizeWatches = new WeakMap<PopupPanel, SizeWatch>();

function watchSizes(panel: PopupPanel): SizeWatch | null {
  const Observer = (globalThis as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
  if (typeof Observer !== 'function') return null;
  let watch = sizeWatches.get(panel);
  if (!watch) {
    const views = new Map<Element, PopupView>();
    const w: SizeWatch = {
      views,
      place: () => {},
      observer: new Observer((entries) => {
        let changed = false;
        for (const entry of entries) {
          const view = views.get(entry.target);
          const el = entry.target as HTMLElement;
          // The page is laid out when the observer is told: these reads cost nothing.
          const width = el.offsetWidth;
          const height = el.offsetHeight;
          if (!view || !(width > 0 && height > 0) || (view.size?.width === width && view.size.height === height)) continue;
          view.size = { width, height };
          changed = true;
        }
        if (changed && panel.map) w.place();
      }),
    };
    sizeWatches.set(panel, w);
    watch = w;
  }
  return watch;
}

/** The map's size in pixels, as the map itself keeps it (no layout read). */
function mapSize(map: MapLibreMap): { width: number; height: number } | null {
  const t = (map as unknown as { transform?: { width?: number; height?: number } }).transform;
  return t && typeof t.width === 'number' && typeof t.height === 'number' && t.width > 0 ? { width: t.width, height: t.height } : null;
}


// What the map holds besides its own drawing and the pop-ups: the bars, buttons and panels laid over it.
const MAP_OWN = /(^|\s)maplibregl-(canvas-container|control-container|popup|marker)(\s|$)/;

/**
 * The elements laid over the map (its own children and controls, and the bars laid over it from outside, such as the
 * monitor's control bar), and a key that changes when one is shown, hidden, moved, added or refilled.
 */
function barsOver(container: HTMLElement): { els: HTMLElement[]; key: string } {
  const els: HTMLElement[] = [];
  for (const el of container.children) {
    if (el instanceof HTMLElement && !MAP_OWN.test(el.className)) els.push(el);
  }
  for (const el of container.querySelectorAll<HTMLElement>('.maplibregl-ctrl')) els.push(el);
  const outside: HTMLElement[] = [];
  for (const el of container.ownerDocument.querySelectorAll<HTMLElement>(`[${OVER_MAP_BAR_ATTR}]`)) {
    if (!container.contains(el)) outside.push(el);
  }
  // Inline styles and child counts only: nothing here makes the page lay itself out. A bar from outside is placed
  // and sized by its whole inline style.
  const key = els.map((el) => `${el.id}:${el.style.display}:${el.style.left},${el.style.top}:${el.childElementCount}`)
    .concat(outside.map((el) => `${el.id}:${el.style.cssText}:${el.childElementCount}`)).join('|');
  return { els: els.concat(outside), key };
}

const paints = (el: HTMLElement): boolean => {
  const cs = getComputedStyle(el);
  return !/^(rgba\(0, 0, 0, 0\)|transparent)$/.test(cs.backgroundColor) || cs.backgroundImage !== 'none';
};

/** A bar's boxes in the map (px): the bar where it paints a face, else each of its visible parts. */
function barBoxes(el: HTMLElement, origin: DOMRect, out: PopupBox[]): void {
  const add = (r: DOMRect) => {
    if (r.width > 0 && r.height > 0) out.push({ left: r.left - origin.left, top: r.top - origin.top, right: r.right - origin.left, bottom: r.bottom - origin.top });
  };
  if (paints(el) || el.childElementCount === 0) add(el.getBoundingClientRect());
  else for (const c of el.children) if (c instanceof HTMLElement) add(c.getBoundingClientRect());
}

interface OverMap { bars: PopupBox[]; panels: PopupBox[] }
/** The bars and panels over each map as last measured, with the key they were measured for. */
const barsMeasured = new WeakMap<MapLibreMap, { key: string; over: OverMap }>();

function barsOf(map: MapLibreMap, sizeKey: string, container: HTMLElement | null,
  bars: { els: HTMLElement[]; key: string } | null): OverMap {
  if (!container || !bars) return { bars: [], panels: [] };
  const { els, key } = bars;
  const full = `${sizeKey}|${key}`;
  const known = barsMeasured.get(map);
  if (known && known.key === full) return known.over;
  const origin = container.getBoundingClientRect();
  const over: OverMap = { bars: [], panels: [] };
  for (const el of els) {
    if (el.style.display !== 'none') barBoxes(el, origin, el.hasAttribute(FLOATING_PANEL_ATTR) ? over.panels : over.bars);
  }
  barsMeasured.set(map, { key: full, over });
  return over;
}

/**
 * Moves a pop-up to its boat and to its place beside it, from the boat's point on the map (px) where it is known.
 * Each move or offset makes the map library's pop-up project and restyle itself: a pop-up that both moved and
 * changed place is updated once, with the offset it is given.
 */
function moveTo(popup: PopupLike, view: PopupView, e: FleetEntry, offset: [number, number] | null,
  point?: { x: number; y: number }): void {
  const moved = view.lon !== e.lon || view.lat !== e.lat;
  const key = offset ? String(offset) : view.offset;
  const shifted = key !== view.offset;
  if (point && popup.place) {
    if (!moved && !shifted) return;
    popup.place([e.lon, e.lat], shifted ? offset : null, point);
    [view.lon, view.lat, view.offset] = [e.lon, e.lat, key];
    return;
  }
  if (moved) {
    if (shifted && popup.options) {
      popup.options.offset = offset;
      view.offset = key;
    }
    popup.setLngLat([e.lon, e.lat]);
    view.lon = e.lon;
    view.lat = e.lat;
  }
  if (key === view.offset) return;
  try {
    popup.setOffset(offset!);
    view.offset = key;
  } catch (err) {
    // keeps its default placement
    warnOnce('boat-popups.offset', 'Boat pop-up: the map refused the pop-up offset', err);
  }
}

function placeShown(map: MapLibreMap, shown: [PopupLike, PopupView, FleetEntry][], container: HTMLElement | null,
  bars: { els: HTMLElement[]; key: string } | null): void {
  const size = mapSize(map);
  if (!size || typeof map.project !== 'function') {
    for (const [popup, view, e] of shown) moveTo(popup, view, e, null);
    return;
  }
  // Without a size watch: measured together, after every write, and only where the rows or the map's size changed.
  for (const [popup, view] of shown) {
    if (view.watched) continue;
    const key = `${view.model?.rows.length ?? 0}|${size.width}x${size.height}`;
    if (view.sizeKey === key) continue;
    const el = popup.getElement();
    const width = el?.offsetWidth ?? 0;
    const height = el?.offsetHeight ?? 0;
    if (width > 0 && height > 0) {
      view.size = { width, height };
      view.sizeKey = key;
    }
  }
  const points = shown.map(([, , e]) => map.project([e.lon, e.lat]));
  const spots = shown.map(([, view], i) => ({ x: points[i].x, y: points[i].y, ...(view.size ?? POPUP_DEFAULT_SIZE) }));
  const over = shown.length ? barsOf(map, `${size.width}x${size.height}`, container, bars) : { bars: [], panels: [] };
  placePopups(spots, size.width, size.height, over.bars, over.panels).forEach((offset, i) => {
    const [popup, view, e] = shown[i];
    moveTo(popup, view, e, offset, points[i]);
  });
}
