// The spotlight panel: find boats by sail number, put up to ten of them in the spotlight (the selection the map
// highlights while the rest of the fleet dims), follow a one-line status of each with a note when its track has
// gaps, and frame them on the map once. It works on the same selection as the fleet panel's comparison.
//
// The chips follow every clock tick; they are patched, not rebuilt, so a "✕" under the pointer keeps its element
// and the click lands.
import { isNum } from '../core/numbers';
import type { StateStore } from '../core/state-store';
import type { Fleet, FleetEntry, RaceInfo, TrackTable } from '../core/race-records';
import { coverageOf, ownEntry } from '../core/race-records';
import { h, patchTree, type VElement, type VNode } from '../ui/vdom';
import { foldedGroupWatch } from '../ui/folded-group';
import { ACCENT, BAD_FIGURE, CAUTION, DANGER, GOOD_FIGURE, MUTED, REMOVE_TEXT, WHITE } from '../ui/palette';

/** The most boats "All" puts in the spotlight; the playback service holds every selection to the same limit. */
export const SPOTLIGHT_LIMIT = 10;
/** The search lists at most this many boats. */
export const SEARCH_LIMIT = 30;
/** A boat without a rank counts as this one for "All". */
const UNRANKED = 99;
const DEFAULT_COLOUR = ACCENT;

export const COVERAGE_NOTE = (p: number): string =>
  `${p}% of this track is real GPS. The rest was never received by DoroZuded over its Bluetooth mesh network. ` +
  'Figures are still shown — treat them as approximate.';

/** The playback service's calls the panel makes; each is skipped when missing. */
export interface SpotlightService {
  toggleSelectBoat?(id: string): void;
  clearComparison?(): void;
  boatTracks?: TrackTable;
}

export interface SpotlightDeps {
  store: Pick<StateStore, 'get' | 'set' | 'subscribe'>;
  document: Document;
  /** The playback service, asked at each use (the page globals `playbackStream` or `__raceServices`). */
  service: () => SpotlightService | null | undefined;
  now?: () => number;
}

type SpotlightStore = SpotlightDeps['store'];


/** Fleet entries that are boats: present, neither mark nor committee boat, with a sail label. */
export function racingBoats(fleet: Fleet | null | undefined): FleetEntry[] {
  const out: FleetEntry[] = [];
  for (const key in fleet ?? {}) {
    const e = fleet![key];
    if (e && !e.isMark && !e.isRC && e.sail) out.push(e);
  }
  return out;
}

export function selectedIds(store: Pick<StateStore, 'get'>): string[] {
  const s = store.get('selectedBoats');
  return Array.isArray(s) ? s.map(String) : [];
}

export function isSpotlighted(e: FleetEntry, selection: readonly string[]): boolean {
  return selection.includes(String(e.sail)) || selection.includes(String(e.sn));
}

export function isPreStart(info: RaceInfo | null | undefined): boolean {
  return !!info && !!info.gunTs && typeof info.currentTs === 'number' && info.currentTs < info.gunTs;
}

export function boatColour(e: FleetEntry | undefined, tracks: TrackTable | null | undefined): string {
  if (!e) return DEFAULT_COLOUR;
  const track = ownEntry(tracks ?? undefined, String(e.sn)) ?? ownEntry(tracks ?? undefined, String(e.sail));
  return track?.color || e.color || DEFAULT_COLOUR;
}

const collator = new Intl.Collator(undefined, { numeric: true });

/** Boats whose sail label contains the query (case-insensitive), in natural order (7, 17, 72, 107), at most 30. */
export function searchBoats(boats: readonly FleetEntry[], query: string): FleetEntry[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  return boats
    .filter((b) => String(b.sail).toLowerCase().includes(q))
    .sort((a, b) => collator.compare(String(a.sail), String(b.sail)))
    .slice(0, SEARCH_LIMIT);
}

/** One line about a boat: distance to the line before the gun, VMG and metres behind the nearest mark after it. */
export function spotlightStatusLine(e: FleetEntry | undefined, boats: readonly FleetEntry[], info: RaceInfo | null | undefined): string {
  if (!e) return '';
  if (isPreStart(info)) {
    const d = isNum(e.dtlLine) ? e.dtlLine : isNum(e.dtl) ? e.dtl : null;
    const dtl = d === null ? 'DTL —' : `DTL ${d.toFixed(0)} m`;
    return `${dtl} · ${isNum(e.sog) ? `${e.sog.toFixed(1)} kt` : '—'}`;
  }
  let line = isNum(e.vmg) ? `VMG ${e.vmg.toFixed(1)} kt` : 'VMG —';
  if (isNum(e.dtm)) {
    let best: number | null = null;
    for (const b of boats) if ((b.leg || 0) > 0 && isNum(b.dtm) && (best === null || b.dtm < best)) best = b.dtm;
    if (best !== null) line += ` · +${Math.round(Math.max(0, e.dtm - best))} m`;
  }
  return line;
}

/** The data badge: none at 99 % and above or without a figure; grey from 90, amber from 75, else red. */
export function coverageBadge(p: number | undefined): { text: string; colour: string; title: string } | null {
  if (!isNum(p) || p >= 99) return null;
  const colour = p >= 90 ? MUTED : p >= 75 ? CAUTION : BAD_FIGURE;
  return { text: `${p}% data`, colour, title: COVERAGE_NOTE(p) };
}

/** "All": the best-ranked boats not spotlighted yet, until the selection holds ten; a refused one is passed over. */
export function spotlightAll(store: Pick<StateStore, 'get'>, service: SpotlightService | null | undefined): void {
  if (typeof service?.toggleSelectBoat !== 'function') return;
  const boats = racingBoats(store.get('fleet'))
    .map((e, i) => ({ e, i, r: isNum(e.rank) ? e.rank : UNRANKED }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.e);
  for (const b of boats) {
    const selection = selectedIds(store);
    if (selection.length >= SPOTLIGHT_LIMIT) break;
    if (isSpotlighted(b, selection)) continue;
    service.toggleSelectBoat(String(b.sail));
  }
}

const dot = (colour: string): VElement =>
  h('span', { style: `display: inline-block; width: 9px; height: 9px; border-radius: 50%; background: ${colour}; flex: none;` });

function chipsTree(store: SpotlightStore, tracks: TrackTable | null | undefined): VNode[] {
  const selection = selectedIds(store);
  if (selection.length === 0) {
    return [
      h(
        'div',
        { style: `color: ${MUTED}; font-size: 0.78rem; line-height: 1.4;` },
        'Search a sail number and tap “add”, or “All”. The rest of the fleet dims so you can watch these boats live.',
      ),
    ];
  }
  const boats = racingBoats(store.get('fleet'));
  const info = store.get('raceInfo');
  const quality = store.get('trackQuality');
  return selection.map((id) => {
    const boat = boats.find((b) => String(b.sail) === id) ?? boats.find((b) => String(b.sn) === id);
    const label = boat ? String(boat.sail) : id;
    const colour = boat ? boatColour(boat, tracks) : DEFAULT_COLOUR;
    const badge = boat ? coverageBadge(coverageOf(boat, quality) ?? undefined) : null;
    return h(
      'div',
      {
        class: 'bs-chip',
        style: `display: flex; align-items: center; gap: 8px; padding: 5px 8px; border: 1px solid ${colour}; border-radius: 6px;`,
      },
      dot(colour),
      h('strong', { style: `color: ${WHITE};` }, label),
      h('span', { class: 'bs-status', style: `color: ${MUTED}; font-size: 0.74rem; flex: 1 1 auto;` }, spotlightStatusLine(boat, boats, info)),
      badge ? h('span', { class: 'bs-badge', title: badge.title, style: `color: ${badge.colour}; font-size: 0.72rem;` }, badge.text) : null,
      h(
        'button',
        {
          type: 'button',
          class: 'bs-remove',
          'data-id': id,
          title: 'Remove',
          style: `background: none; border: none; color: ${REMOVE_TEXT}; cursor: pointer; font-size: 0.9rem; padding: 0 2px;`,
        },
        '✕',
      ),
    );
  });
}

function resultsTree(store: SpotlightStore, query: string, tracks: TrackTable | null | undefined): VNode[] {
  const q = query.trim().toLowerCase();
  const matches = searchBoats(racingBoats(store.get('fleet')), q);
  if (matches.length === 0) return [h('div', { style: `color: ${MUTED}; padding: 6px;` }, `No boat matches “${q}”.`)];
  const selection = selectedIds(store);
  return matches.map((b) => {
    const on = isSpotlighted(b, selection);
    return h(
      'div',
      {
        class: 'bs-row',
        'data-sail': String(b.sail),
        style: 'display: flex; align-items: center; gap: 8px; padding: 4px 6px; cursor: pointer;',
      },
      dot(boatColour(b, tracks)),
      h('span', { style: 'flex: 1 1 auto;' }, String(b.sail)),
      h('span', { style: `color: ${on ? GOOD_FIGURE : ACCENT}; font-size: 0.75rem;` }, on ? '✓ on' : '+ add'),
    );
  });
}

const BUTTON =
  'padding: 6px 10px; border-radius: 6px; border: 1px solid var(--border); background: rgba(255, 255, 255, 0.06); ' +
  'color: var(--text-main); cursor: pointer; font-weight: 600;';
const INPUT =
  'flex: 1 1 auto; min-width: 0; padding: 6px 8px; border-radius: 6px; border: 1px solid var(--border); ' +
  'background: var(--bg-dark); color: var(--text-main); font-family: inherit;';

const PANEL_MARKUP =
  '<div style="display: flex; justify-content: space-between; align-items: center; margin-bottom: 8px;">' +
  '<h3 style="margin: 0; font-size: 0.95rem;">🔦 Spotlight boats</h3>' +
  `<span id="bs-phase" style="color: ${MUTED}; font-size: 0.75rem;"></span></div>` +
  `<button type="button" id="bs-zoom" style="${BUTTON} width: 100%; margin-bottom: 8px;" ` +
  'title="Zoom the map once to frame the spotlighted boats (you keep full manual zoom afterwards)">🔍 Zoom to boats</button>' +
  '<div style="display: flex; gap: 6px; margin-bottom: 6px;">' +
  `<input id="bs-search" type="text" autocomplete="off" placeholder="Search sail no. (e.g. 72)" style="${INPUT}">` +
  `<button type="button" id="bs-all" title="Spotlight up to ${SPOTLIGHT_LIMIT} boats" style="${BUTTON}">All</button>` +
  `<button type="button" id="bs-clear" title="Clear all spotlighted boats" style="${BUTTON} background: ${DANGER}; border-color: ${DANGER}; color: #fff;">Clear</button></div>` +
  '<div id="bs-results" style="display: none; max-height: 150px; overflow-y: auto; margin-bottom: 6px; border: 1px solid var(--border); border-radius: 6px;"></div>' +
  '<div id="bs-chips" style="display: flex; flex-direction: column; gap: 5px;"></div>';

/**
 * Builds the panel in the sidebar, right after the live stream panel when that is one of the sidebar's own
 * children, else at its top. Does nothing when the page has no sidebar. Returns the panel, or null.
 */
export function installBoatSpotlight(deps: SpotlightDeps): HTMLElement | null {
  const doc = deps.document;
  const sidebar = doc.querySelector('.sidebar');
  if (!sidebar) return null;
  const store = deps.store;
  const now = deps.now ?? (() => Date.now());

  const panel = doc.createElement('div');
  panel.className = 'panel';
  panel.id = 'boat-spotlight-panel';
  panel.style.marginBottom = '12px';
  panel.innerHTML = PANEL_MARKUP;
  const live = doc.getElementById('live-stream-container');
  if (live && live.parentElement === sidebar) live.after(panel);
  else sidebar.insertBefore(panel, sidebar.firstChild);

  const find = <T extends HTMLElement>(id: string): T => panel.querySelector(`#${id}`) as T;
  const search = find<HTMLInputElement>('bs-search');
  const results = find<HTMLElement>('bs-results');
  const chips = find<HTMLElement>('bs-chips');
  const phase = find<HTMLElement>('bs-phase');
  const tracks = (): TrackTable | null | undefined => deps.service()?.boatTracks;

  const renderResults = (): void => {
    if (search.value.trim() === '') {
      if (results.style.display !== 'none') results.style.display = 'none';
      patchTree(results, []);
      return;
    }
    results.style.display = 'block';
    patchTree(results, resultsTree(store, search.value, tracks()));
  };
  const renderChips = (): void => {
    if (chipsFolded()) return;
    const n = selectedIds(store).length;
    const counter = n === 0 ? '' : `${n}/${SPOTLIGHT_LIMIT} · ${isPreStart(store.get('raceInfo')) ? 'pre-start' : 'racing'}`;
    if (phase.textContent !== counter) phase.textContent = counter;
    patchTree(chips, chipsTree(store, tracks()));
  };
  const chipsFolded = foldedGroupWatch(chips, renderChips);
  const toggle = (id: string): void => {
    const service = deps.service();
    if (typeof service?.toggleSelectBoat === 'function') service.toggleSelectBoat(id);
  };

  search.addEventListener('input', renderResults);
  results.addEventListener('click', (event) => {
    const row = (event.target as Element | null)?.closest?.('.bs-row') as HTMLElement | null;
    if (row) toggle(row.dataset.sail ?? '');
  });
  chips.addEventListener('click', (event) => {
    const remove = (event.target as Element | null)?.closest?.('.bs-remove') as HTMLElement | null;
    if (remove) toggle(remove.dataset.id ?? '');
  });
  find('bs-all').addEventListener('click', () => spotlightAll(store, deps.service()));
  find('bs-clear').addEventListener('click', () => {
    const service = deps.service();
    if (typeof service?.clearComparison === 'function') service.clearComparison();
  });
  find('bs-zoom').addEventListener('click', () => {
    if (selectedIds(store).length === 0) return;
    store.set('zoomToSelected', now());
  });

  store.subscribe('selectedBoats', () => {
    renderChips();
    renderResults();
  });
  store.subscribe('fleet', renderChips);
  store.subscribe('raceInfo', renderChips);
  renderChips();
  return panel;
}
