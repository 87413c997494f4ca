// What the user operates on the map itself: the view buttons (base map, tilt, leader lines), the comparison bar, the
// course toolbar with the course letter chooser, the course-engine switch and its result box, and the camera moves
// that other panels ask for through the store.
import { escapeHtml } from '../core/html';
import { warnOnce } from '../core/log';
import { isNum, upperMedian } from '../core/numbers';
import type { StateStore } from '../core/state-store';
import type { EngineView } from '../engine/fleet-course';
import type { ComparisonMode, Fleet, FleetEntry, TrackTable } from '../core/race-records';
import type { MapPanel } from './map-panel';
import { showBoatHalo } from './map-style';
import { ACCENT, BG_DARK, BLACK, LEADER_LINE } from '../ui/palette';

/** Local-storage key of the leader-line switch: "off" hides the lines, anything else shows them. */
export const LEADER_LINES_KEY = 'qel_leaderlines_on_v1';

export const DARK_BUTTON = 'rgba(15, 23, 42, 0.9)';
/** Text on an accent face. */
export const ON_ACCENT = '#0f172a';
export const CHART_BACKGROUND = '#8ecae6';
export const SATELLITE_BACKGROUND = BG_DARK;
export const LEADER_ON_CHART = BLACK;
export const LEADER_ON_SATELLITE = LEADER_LINE;
/** Above this pitch (degrees) the tilt button flattens the map. */
export const TILT_THRESHOLD_DEG = 20;
export const TILTED_PITCH_DEG = 45;
export const TILT_EASE_MS = 1000;
/** Camera framing of the selected boats. */
export const FRAME_PADDING_PX = 90;
export const FRAME_MAX_ZOOM = 16;
export const LEADER_ZOOM = 16.5;
export const LEADER_FLY_MS = 1200;
/** Colour of a chip whose value has no track. */
export const UNKNOWN_CHIP_COLOR = ACCENT;

/** The playback service as the map tools call it. */
export interface ToolsPlayback {
  currentEventId?: string | null;
  currentTs: number;
  boatTracks: TrackTable;
  toggleSelectBoat(value: string): void;
  clearComparison(): void;
  setComparisonTrackMode(mode: ComparisonMode['trackMode']): void;
  /** False when storage refused the write. */
  saveOverridesToLocalStorage(): boolean;
  recalculateCourse(): Promise<void>;
  resetOverrides(): void;
  seek(ts: number): void;
  /** A race is built and on screen. */
  isLoaded?: boolean;
  /** Runs the fleet-derived course engine on the race on screen and publishes its view. */
  _runEngineV2?(): Promise<void> | void;
}

/** The course letters the chooser lists; the rounding sequences are only shown here. */
export const COURSE_LETTER_OPTIONS: readonly { key: string; name: string; sequence: string }[] = [
  { key: '', name: 'Not set', sequence: 'the app falls back to its own leg detection' },
  { key: 'L', name: 'L — windward-leeward', sequence: 'Start – 1 – 4p/4s – 1 – Finish' },
  { key: 'LA', name: 'LA — with an offset', sequence: 'Start – 1 – 1a – 4p/4s – 1 – 1a – Finish' },
  { key: 'L3', name: 'L3 — three laps', sequence: 'Start – 1 – 4p/4s – 1 – 4p/4s – 1 – Finish' },
  { key: 'LA3', name: 'LA3 — three laps, offset', sequence: 'Start – 1 – 1a – 4p/4s – 1 – 1a – 4p/4s – 1 – 1a – Finish' },
  { key: 'W3', name: 'W3 — windward finish', sequence: 'Start – 1 – 4p/4s – 1 – 4p/4s – Finish' },
  { key: 'WA3', name: 'WA3 — windward finish, offset', sequence: 'Start – 1 – 1a – 4p/4s – 1 – 1a – 4p/4s – Finish' },
  { key: 'I', name: 'I — inner trapezoid', sequence: 'Start – 1 – 1a – 4p/4s – 1 – 1a – 2 – 3p – Finish' },
  { key: 'O1', name: 'O1 — outer loop once', sequence: 'Start – 1 – 1a – 2 – 3p – Finish' },
  { key: 'O', name: 'O — outer trapezoid', sequence: 'Start – 1 – 1a – 2 – 3p – 1 – 1a – 2 – 3p – Finish' },
  { key: 'OW', name: 'OW — outer, windward finish', sequence: '…as O, then 5 – Finish' },
  { key: 'O3', name: 'O3 — outer, third beat', sequence: '…as O, then a third beat to the finish' },
];


export const playbackOf = (panel: MapPanel): ToolsPlayback | null =>
  (panel.services.playback() as unknown as ToolsPlayback | null) ?? null;

/** Whether the map has finished its first set-up; buttons that act on it wait for this. */
export const mapReady = (panel: MapPanel): boolean => !!panel.map && panel.isLoaded;

// ---------------------------------------------------------------------------------------------------------------
// Pure parts.

/** The switch as stored: only "off" turns the leader lines off. */
export function leaderLinesOn(stored: string | null | undefined): boolean {
  return stored !== 'off';
}

/** The pitch the tilt button eases to from the current one. */
export function nextPitch(current: number): number {
  return current > TILT_THRESHOLD_DEG ? 0 : TILTED_PITCH_DEG;
}

const isCompetitorEntry = (e: FleetEntry | undefined): e is FleetEntry => !!e && !e.isMark && !e.isRC;

/** Positions (longitude, latitude) of the selected competitors, in fleet order. */
export function selectedPositions(fleet: Fleet | null | undefined, selected: readonly string[] | null | undefined): [number, number][] {
  const wanted = new Set((selected ?? []).map(String));
  const out: [number, number][] = [];
  for (const key of Object.keys(fleet ?? {})) {
    const e = fleet![key];
    if (!isCompetitorEntry(e)) continue;
    if (!wanted.has(String(e.sail)) && !wanted.has(String(e.sn))) continue;
    if (isNum(e.lat) && isNum(e.lon)) out.push([e.lon, e.lat]);
  }
  return out;
}

/** The competitor with rank 1, else the first competitor; null without one. */
export function leaderEntry(fleet: Fleet | null | undefined): FleetEntry | null {
  const competitors = Object.values(fleet ?? {}).filter(isCompetitorEntry);
  return competitors.find((e) => (e as FleetEntry & { rank?: number }).rank === 1) ?? competitors[0] ?? null;
}

/** One chip of the comparison bar. */
export interface ComparisonChip {
  value: string;
  label: string;
  color: string;
}

/** The chips for the selection: the track under a value (device id) gives label and colour. */
export function comparisonChips(selected: readonly string[], tracks: TrackTable | null | undefined): ComparisonChip[] {
  return selected.map((value) => {
    const t = tracks && Object.prototype.hasOwnProperty.call(tracks, value) ? tracks[value] : undefined;
    return t ? { value, label: t.sailNum, color: t.color } : { value, label: value, color: UNKNOWN_CHIP_COLOR };
  });
}

export interface LegTableRow {
  label: string;
  distM: number | null;
  elapsedSec: number | null;
  vmgKn: number | null;
  /** "n/m" or "n fin". */
  count: string;
  total: boolean;
}

/** The leg table of the result box: per leg number the fleet's upper medians, then the finishers' totals. */
export function engineLegTable(boats: EngineView['boats']): LegTableRow[] {
  const withLegs = boats.filter((b) => Array.isArray(b.legs) && b.legs.length > 0);
  if (withLegs.length === 0) return [];
  const numbers = [...new Set(withLegs.flatMap((b) => b.legs.map((l) => l.n)))].sort((a, b) => a - b);
  const rows: LegTableRow[] = numbers.map((n) => {
    const legs = withLegs.flatMap((b) => b.legs.filter((l) => l.n === n && l.measured !== false));
    return {
      label: `leg ${n}`,
      distM: upperMedian(legs.map((l) => l.distM)),
      elapsedSec: upperMedian(legs.map((l) => l.elapsedSec)),
      vmgKn: upperMedian(legs.map((l) => l.vmgKn)),
      count: `${legs.length}/${withLegs.length}`,
      total: false,
    };
  });
  const finished = boats.filter((b) => b.finishTs !== null && b.finishTs !== undefined);
  if (finished.length > 0) {
    rows.push({
      label: 'total',
      distM: upperMedian(finished.map((b) => b.totalDistM)),
      elapsedSec: upperMedian(finished.map((b) => b.totalTimeSec)),
      vmgKn: upperMedian(finished.map((b) => b.overallVmgKn)),
      count: `${finished.length} fin`,
      total: true,
    });
  }
  return rows;
}

const pad3 = (n: number): string => String(Math.round(n)).padStart(3, '0');
const fixed2 = (n: unknown): string => (isNum(n) ? n.toFixed(2) : String(n));

/** The result box's markup; data texts are escaped. Empty while the engine is off. */
export function engineInfoHtml(on: boolean, view: EngineView | null | undefined, error: string | null | undefined): string {
  if (!on) return '';
  if (error) return `<div style="color:#f87171">⚙︎ Engine v2 error: ${escapeHtml(error)}</div>`;
  if (!view) return '<div style="color:#94a3b8">⚙︎ Engine v2 — resolving…</div>';
  const lines: string[] = [];
  const c = view.course;
  let head = '⚙︎ Engine v2 — ';
  if (c?.letter) {
    head += `<b style="color:${ACCENT}">${escapeHtml(c.letter)}</b> (fit ${fixed2(c.fit)}`;
    if (c.runnerUp) head += `, runner-up ${escapeHtml(c.runnerUp.code)} ${fixed2(c.runnerUp.fit)}`;
    head += ')';
  } else {
    head += '<span style="color:#f87171">no course</span>';
    if (c?.warning) head += ` — ${escapeHtml(c.warning)}`;
  }
  lines.push(`<div>${head}</div>`);

  const facts: string[] = [];
  const wind = view.wind?.[0];
  if (wind && isNum(wind.deg)) facts.push(`wind ${pad3(wind.deg)}°`);
  if (view.winner) facts.push(`winner ${escapeHtml(view.winner.sail)} (${escapeHtml(view.winner.distM)} m)`);
  if (isNum(view.leg1MedianM)) facts.push(`leg 1 ≈ ${view.leg1MedianM} m`);
  if (facts.length) lines.push(`<div>${facts.join(' · ')}</div>`);

  for (const m of view.marks ?? []) {
    const where = isNum(m.bearing) && isNum(m.distanceM)
      ? `${pad3(m.bearing)}° × ${m.distanceM} m`
      : `${isNum(m.lat) ? m.lat.toFixed(5) : '—'},${isNum(m.lon) ? m.lon.toFixed(5) : '—'}`;
    lines.push(`<div>${escapeHtml(m.name)} ${where} · ${escapeHtml(m.boatsAgreeing)} boats (${escapeHtml(m.provenance)})</div>`);
  }

  // Without a named course the engine measures no legs: it cannot tell which mark each leg ends at.
  if (!c?.letter && (view.boats ?? []).length > 0) {
    lines.push(`<div style="color:#94a3b8">legs unclassified (${(view.boats ?? []).length} boats): no course named</div>`);
  }
  const table = engineLegTable(view.boats ?? []);
  if (table.length) {
    const cell = (v: string, style = ''): string => `<td style="padding:0 6px 0 0;${style}">${v}</td>`;
    const dash = (v: number | null, unit: string, digits = 0): string => (v === null ? '—' : `${digits ? v.toFixed(digits) : v}${unit}`);
    const grey = 'color:#94a3b8';
    let html = `<table style="border-collapse:collapse;margin-top:4px"><tr>${['leg', 'dist', 'time', 'VMG', 'boats'].map((h) => cell(h, grey)).join('')}</tr>`;
    for (const r of table) {
      const bold = r.total ? 'font-weight:700;' : '';
      html += `<tr>${[r.label, dash(r.distM, ' m'), dash(r.elapsedSec, ' s'), dash(r.vmgKn, ' kn', 2), r.count].map((v) => cell(v, bold)).join('')}</tr>`;
    }
    lines.push(`${html}</table>`);
  }
  for (const w of view.warnings ?? []) lines.push(`<div style="color:#fbbf24">⚠ ${escapeHtml(w)}</div>`);
  return lines.join('');
}

// ---------------------------------------------------------------------------------------------------------------
// The elements.

function button(doc: Document, id: string | null, text: string, title: string): HTMLButtonElement {
  const b = doc.createElement('button');
  if (id) b.id = id;
  b.type = 'button';
  b.textContent = text;
  b.title = title;
  b.className = 'map-tool-btn';
  return b;
}

/** What the toolbar keeps per panel. */
export interface ToolbarState {
  leaderLinesOn: boolean;
  storage: () => Pick<Storage, 'getItem' | 'setItem'> | null;
  menu: HTMLElement | null;
}

const storageOrNull = (): Pick<Storage, 'getItem' | 'setItem'> | null => {
  try {
    return globalThis.localStorage ?? null;
  } catch (err) {
    warnOnce('map-toolbar.storage', 'Map toolbar: local storage is refused, the leader-line switch is not remembered', err);
    return null;
  }
};

function readLeaderSwitch(storage: ToolbarState['storage']): boolean {
  try {
    return leaderLinesOn(storage()?.getItem(LEADER_LINES_KEY));
  } catch (err) {
    warnOnce('map-toolbar.read-leader', 'Map toolbar: the saved leader-line switch could not be read, the lines are on', err);
    return true;
  }
}

/** A view button's face: the accent (with dark text, white on it is too faint) or the dark one. */
function face(b: HTMLElement, accent: boolean): void {
  b.style.background = accent ? ACCENT : DARK_BUTTON;
  b.style.color = accent ? ON_ACCENT : '';
}

/** Builds the view buttons at the top right. */
export function installViewButtons(panel: MapPanel, st: ToolbarState): HTMLElement {
  const doc = panel.container.ownerDocument;
  const row = doc.createElement('div');
  row.className = 'map-view-buttons';
  row.style.cssText = 'position:absolute;top:12px;right:12px;display:flex;flex-wrap:wrap;justify-content:flex-end;gap:8px;z-index:var(--z-map-controls);pointer-events:none;';

  const base = button(doc, 'map-basemap-btn', 'Blue',
    'Switch the base map. “Chart” is satellite imagery; “Blue” is a clean light-blue analysis map. The button shows the view you’ll switch to.');
  face(base, true);
  base.addEventListener('click', () => {
    const map = panel.map;
    if (!mapReady(panel) || !map) return;
    const toBlue = map.getLayoutProperty('satellite-layer', 'visibility') !== 'none';
    map.setLayoutProperty('satellite-layer', 'visibility', toBlue ? 'none' : 'visible');
    doc.body.classList.toggle('is-chartane-mode', toBlue);
    map.setPaintProperty('background-layer', 'background-color', toBlue ? CHART_BACKGROUND : SATELLITE_BACKGROUND);
    if (map.getLayer('layer-leader-line')) map.setPaintProperty('layer-leader-line', 'line-color', toBlue ? LEADER_ON_CHART : LEADER_ON_SATELLITE);
    showBoatHalo(map, toBlue);
    base.textContent = toBlue ? 'Chart' : 'Blue';
    face(base, toBlue);
  });

  const tilt = button(doc, 'map-tilt-btn', '3D', 'Tilt the map between a flat 2D top-down view and a 3D angled view.');
  face(tilt, true);
  tilt.addEventListener('click', () => {
    const map = panel.map;
    if (!mapReady(panel) || !map) return;
    const target = nextPitch(map.getPitch());
    map.easeTo({ pitch: target, duration: TILT_EASE_MS });
    tilt.textContent = target === TILTED_PITCH_DEG ? '2D' : '3D';
    face(tilt, target !== TILTED_PITCH_DEG);
  });

  const leader = button(doc, 'map-leader-btn', 'Leader', 'Show or hide the yellow leader lines that mark the leading boat’s position across the course.');
  const styleLeader = (): void => {
    face(leader, st.leaderLinesOn);
    leader.style.opacity = st.leaderLinesOn ? '1' : '0.75';
  };
  styleLeader();
  leader.addEventListener('click', () => {
    st.leaderLinesOn = !st.leaderLinesOn;
    try {
      st.storage()?.setItem(LEADER_LINES_KEY, st.leaderLinesOn ? 'on' : 'off');
    } catch (err) {
      // The switch still works for this page.
      warnOnce('map-toolbar.write-leader', 'Map toolbar: the leader-line switch could not be saved, it lasts for this page only', err);
    }
    styleLeader();
    panel.applyLeaderLineVisibility();
  });

  for (const b of [base, tilt, leader]) {
    b.style.pointerEvents = 'auto';
    row.appendChild(b);
  }
  panel.container.appendChild(row);
  return row;
}

/** Rebuilds the comparison bar from the selection. */
export function updateComparisonBar(panel: MapPanel): void {
  const bar = panel.comparisonBar;
  if (!bar) return;
  const st = panel.services.store;
  const selected = Array.isArray(st.get('selectedBoats')) ? st.get('selectedBoats').map(String) : [];
  bar.replaceChildren();
  if (selected.length === 0) {
    bar.style.display = 'none';
    if (mapReady(panel)) panel.updateCourseData(st.get('fleet'));
    return;
  }
  const doc = bar.ownerDocument;
  const playback = playbackOf(panel);
  bar.style.display = 'flex';
  const title = doc.createElement('span');
  title.className = 'comp-title';
  title.textContent = `🎯 Comparing (${selected.length})`;
  bar.appendChild(title);
  for (const chip of comparisonChips(selected, playback?.boatTracks)) {
    const el = doc.createElement('span');
    el.className = 'comp-chip';
    // Colours go through the style object, which refuses anything that is not a colour.
    el.style.borderColor = chip.color;
    const dot = doc.createElement('span');
    dot.className = 'comp-dot';
    dot.style.background = chip.color;
    const label = doc.createElement('span');
    label.textContent = chip.label;
    const remove = doc.createElement('button');
    remove.type = 'button';
    remove.className = 'comp-remove';
    remove.textContent = '✕';
    remove.title = 'Remove from comparison';
    remove.addEventListener('click', () => playbackOf(panel)?.toggleSelectBoat(chip.value));
    el.append(dot, label, remove);
    bar.appendChild(el);
  }
  const modeLabel = doc.createElement('span');
  modeLabel.textContent = 'Track Mode:';
  const select = doc.createElement('select');
  select.id = 'comp-track-mode-select';
  for (const [value, text] of [['cumulative', 'Cumulative Path'], ['tail', '90s Tactical Tail']]) {
    const o = doc.createElement('option');
    o.value = value;
    o.textContent = text;
    select.appendChild(o);
  }
  select.value = st.get('comparisonMode')?.trackMode ?? 'cumulative';
  select.addEventListener('change', () => playbackOf(panel)?.setComparisonTrackMode(select.value as ComparisonMode['trackMode']));
  const reset = doc.createElement('button');
  reset.type = 'button';
  reset.id = 'comp-reset-btn';
  reset.textContent = '✕ RESET';
  reset.title = 'Clear comparison and reset map to full fleet view';
  reset.addEventListener('click', () => playbackOf(panel)?.clearComparison());
  // The label, its select and the reset stay on one line when the bar wraps between the chips.
  const mode = doc.createElement('span');
  mode.className = 'comp-mode';
  mode.append(modeLabel, select, reset);
  bar.append(mode);
}

function installComparisonBar(panel: MapPanel): HTMLElement {
  const doc = panel.container.ownerDocument;
  const bar = doc.createElement('div');
  bar.id = 'comparison-action-bar';
  bar.style.cssText = 'position:absolute;top:12px;left:50%;transform:translateX(-50%);display:none;align-items:center;gap:8px;flex-wrap:wrap;z-index:var(--z-map-controls);';
  panel.container.appendChild(bar);
  return bar;
}

const letterText = (letter: string | null | undefined): string => `🧭 Course: ${letter || '—'}`;

function closeMenu(st: ToolbarState): void {
  st.menu?.remove();
  st.menu = null;
}

/** Chooses a course letter: stores it with the overrides and re-reads the legs at the playhead. */
export async function chooseCourseLetter(store: StateStore, playback: ToolsPlayback | null, key: string): Promise<void> {
  const letter = key === '' ? null : key;
  if ((store.get('courseLetter') ?? null) === letter) return;
  store.set('courseLetter', letter);
  if (!playback) return;
  try {
    playback.saveOverridesToLocalStorage();
  } catch (err) {
    // The letter is still applied to this page's race.
    warnOnce('map-toolbar.save-letter', 'Map toolbar: the course letter could not be saved, it lasts for this page only', err);
  }
  store.set('loadingMessage', letter ? `🧭 Course ${letter} — re-reading the legs…` : '🧭 Course cleared — back to automatic leg detection…');
  await playback.recalculateCourse();
  playback.seek(playback.currentTs);
}

function openLetterMenu(panel: MapPanel, st: ToolbarState, anchor: HTMLElement): void {
  closeMenu(st);
  const doc = anchor.ownerDocument;
  const store = panel.services.store;
  const current = store.get('courseLetter') ?? '';
  const menu = doc.createElement('div');
  menu.id = 'course-letter-menu';
  const r = anchor.getBoundingClientRect();
  menu.style.cssText = `position:fixed;left:${r.left}px;top:${r.bottom + 6}px;z-index:var(--z-course-letter-menu);min-width:340px;`;
  for (const opt of COURSE_LETTER_OPTIONS) {
    const row = doc.createElement('div');
    row.className = 'cl-opt';
    row.dataset.key = opt.key;
    const isCurrent = opt.key === current;
    if (isCurrent) row.classList.add('is-current');
    const name = doc.createElement('div');
    name.className = 'cl-name';
    name.textContent = `${isCurrent ? '▸ ' : '  '}${opt.name}`;
    const seq = doc.createElement('div');
    seq.className = 'cl-seq';
    seq.textContent = opt.sequence;
    row.append(name, seq);
    row.addEventListener('click', (ev) => {
      ev.stopPropagation();
      closeMenu(st);
      if (!isCurrent) void chooseCourseLetter(store, playbackOf(panel), opt.key);
    });
    menu.appendChild(row);
  }
  doc.body.appendChild(menu);
  st.menu = menu;
  // Added after the opening click has finished, so that it does not close the menu at once.
  setTimeout(() => doc.addEventListener('click', () => { if (st.menu === menu) closeMenu(st); }, { once: true }), 0);
}

function styleEngineButton(b: HTMLElement, on: boolean): void {
  b.textContent = `⚙︎ Engine: ${on ? 'v2' : 'v1'}`;
  b.style.background = on ? 'rgba(56,189,248,0.45)' : 'rgba(56,189,248,0.15)';
}

/**
 * Flips the fleet-derived course engine. The race build does not read the engine's view, so a race on screen that is
 * as its last build left it only gets the engine run on it (switched on); otherwise (edits not yet applied, no race)
 * the race is recalculated. A failed recalculation is ignored.
 */
export async function toggleEngine(store: StateStore, playback: ToolsPlayback | null): Promise<void> {
  const on = !store.get('engineV2');
  store.set('engineV2', on);
  store.set('loadingMessage', `⚙︎ Engine ${on ? 'v2' : 'v1'} — re-resolving course…`);
  try {
    if (playback?.isLoaded && playback._runEngineV2 && store.get('isCourseVerified') === true && !store.get('isMarkEditMode')) {
      // A rebuild of an hour of a large fleet holds the page for seconds and would give the same race.
      if (on) {
        await playback._runEngineV2();
      } else {
        // As a rebuild with the engine off leaves it: no result held over.
        store.set('engineV2Result', null);
        store.set('engineV2Error', null);
      }
      return;
    }
    await playback?.recalculateCourse();
  } catch (err) {
    // The result box shows the engine's own error, when it had one.
    warnOnce('map-toolbar.engine', 'Map toolbar: recalculating the race with the other engine failed', err);
  }
}

/** The course toolbar's extra buttons (edit, save, reset) come from the mark editing. */
export type EditButtons = (panel: MapPanel) => HTMLElement[];

export function installCourseToolbar(panel: MapPanel, st: ToolbarState, editButtons: EditButtons): HTMLElement {
  const doc = panel.container.ownerDocument;
  const store = panel.services.store;
  const bar = doc.createElement('div');
  bar.id = 'course-tools-bar';
  bar.style.cssText = 'position:absolute;top:12px;left:12px;display:flex;flex-direction:column;gap:6px;align-items:flex-start;z-index:var(--z-map-toolbar);';
  const [edit, ...rest] = editButtons(panel);

  const letter = button(doc, 'map-course-letter-btn', letterText(store.get('courseLetter')),
    'Which course did the fleet sail? Sets the rounding order for every mark.');
  letter.addEventListener('click', (ev) => {
    ev.stopPropagation();
    openLetterMenu(panel, st, letter);
  });
  panel._subscriptions.push(store.subscribe('courseLetter', (v) => { letter.textContent = letterText(v); }));

  const engine = button(doc, 'map-engine-toggle-btn', '', "Course Engine. v1 = today's engine (default). v2 = the fleet-derived engine (experimental).");
  styleEngineButton(engine, store.get('engineV2') === true);
  engine.addEventListener('click', () => {
    void toggleEngine(store, playbackOf(panel));
  });

  const info = doc.createElement('div');
  info.id = 'map-engine-v2-info';
  info.style.cssText = 'font-size:11px;max-width:420px;background:var(--over-map-bg);color:#e2e8f0;padding:6px 8px;border-radius:6px;line-height:1.35;';
  // The result and the error are written one after the other: the box is rebuilt only when its markup changed.
  let shown: string | null = null;
  const renderInfo = (): void => {
    const on = store.get('engineV2') === true;
    const html = engineInfoHtml(on, store.get('engineV2Result'), store.get('engineV2Error'));
    if (html !== shown) {
      info.innerHTML = html;
      shown = html;
    }
    info.style.display = on ? 'block' : 'none';
  };
  renderInfo();
  panel._subscriptions.push(
    store.subscribe('engineV2', (on) => {
      styleEngineButton(engine, on === true);
      renderInfo();
    }),
    store.subscribe('engineV2Result', renderInfo),
    store.subscribe('engineV2Error', renderInfo),
  );

  bar.append(...(edit ? [edit] : []), letter, engine, ...rest, info);
  panel.container.appendChild(bar);
  return bar;
}

/** Camera to the selected boats: one is centred at the same zoom, several are fitted. */
export function frameSelected(panel: MapPanel): void {
  const map = panel.map;
  if (!map) return;
  const st = panel.services.store;
  const points = selectedPositions(st.get('fleet'), st.get('selectedBoats'));
  try {
    if (points.length === 1) {
      map.jumpTo({ center: points[0] });
    } else if (points.length > 1) {
      let [w, s] = points[0];
      let [e, n] = points[0];
      for (const [lon, lat] of points) {
        w = Math.min(w, lon);
        e = Math.max(e, lon);
        s = Math.min(s, lat);
        n = Math.max(n, lat);
      }
      map.fitBounds([[w, s], [e, n]], { padding: FRAME_PADDING_PX, maxZoom: FRAME_MAX_ZOOM, animate: false });
    }
  } catch (err) {
    // A camera that cannot move leaves the view as it was.
    warnOnce('map-toolbar.frame', 'Map toolbar: the map could not be framed on the selected boats', err);
  }
}

/** Flies to the leading competitor. */
export function zoomToLeader(panel: MapPanel): void {
  const map = panel.map;
  if (!map) return;
  const leader = leaderEntry(panel.services.store.get('fleet'));
  if (!leader || !isNum(leader.lat) || !isNum(leader.lon)) return;
  map.flyTo({ center: [leader.lon, leader.lat], zoom: LEADER_ZOOM, duration: LEADER_FLY_MS });
}

/** Builds the view buttons, the comparison bar and the course toolbar, and wires the leader-line switch. */
export function installToolbar(panel: MapPanel, editButtons: EditButtons, storage = storageOrNull): ToolbarState {
  const st: ToolbarState = { leaderLinesOn: readLeaderSwitch(storage), storage, menu: null };
  panel.applyLeaderLineVisibility = () => {
    const map = panel.map;
    if (map && map.getLayer('layer-leader-line')) map.setLayoutProperty('layer-leader-line', 'visibility', st.leaderLinesOn ? 'visible' : 'none');
  };
  panel._controlsContainer = installViewButtons(panel, st);
  panel.comparisonBar = installComparisonBar(panel);
  panel.courseToolbar = installCourseToolbar(panel, st, editButtons);
  return st;
}
