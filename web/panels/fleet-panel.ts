// The fleet panel: ranks the fleet at the playhead and keeps one card per boat, leader first, with the marks and
// committee boats in a section of their own and the head-to-head grid of the chosen boats above.
//
// Cards are found through a map from sail label to wrapper element, rebuilt whenever the set of labels changes: ids
// made from labels collide ("GBR 1" and "GBR-1"), and a new race with as many boats as the last has other labels.
// Between rebuilds cards move by their CSS order and only the nodes whose figures changed are touched, so a card
// under the pointer keeps its elements and a click on it lands.
import type { StateStore } from '../core/state-store';
import type { PlaybackStreamService } from '../playback/stream-service';
import { sailedByEntry } from '../playback/sailed-distance';
import { ownEntry, type Fleet, type FleetEntry } from '../core/race-records';
import { cardTree, comparisonGridTree } from './fleet-cards';
import { foldedGroupWatch } from '../ui/folded-group';
import { openOverrideMenu, type OverrideService } from './mark-override-menu';
import { openStandingsModal, type StandingsExports } from './standings-modal';
import { isMarkEntry, playheadOf, rankFleet } from './fleet-ranking';
import { RenderThrottle, pageTimers, type ThrottleTimers } from '../ui/render-throttle';
import { DeferredDraw, atOnce, type Defer } from '../ui/off-tick';
import { patchTree } from '../ui/vdom';
import { BG_DARK } from '../ui/palette';

/** The fleet panel renders at most this often while the clock ticks (ms). */
export const FLEET_RENDER_INTERVAL_MS = 200;
/** CSS order of the blocks around the boat cards. */
const ORDER_STANDINGS_BUTTON = -100000;
const ORDER_COMPARISON = -99999;
const ORDER_MARKS_HEADING = 80000;
const ORDER_FIRST_MARK = 80001;

export const LOCKED_SELECTION_ALERT =
  '🔒 Cannot select boats for comparison until course marks and finish line are verified.';

export type FleetStore = Pick<StateStore, 'get' | 'set' | 'subscribe'>;
export type FleetService = Pick<PlaybackStreamService, 'currentTs' | 'toggleSelectBoat' | 'clearComparison'> &
  Partial<Pick<PlaybackStreamService, 'boatTracks'>>;

export interface FleetPanelDeps {
  store: FleetStore;
  streamService: FleetService | null;
  document: Document;
  alert: (message: string) => void;
  /** The standings reports behind the modal's buttons; a report left out keeps its button disabled. */
  standingsExports?: StandingsExports | null;
  /** The platform clipboard, asked when Copy is pressed. */
  clipboard?: () => Pick<Clipboard, 'writeText'> | null | undefined;
  /** The playback service the mark menu saves and rebuilds through; the panel's own service by default. */
  overrideService?: () => OverrideService | null | undefined;
  timers?: ThrottleTimers;
  /** When the cards are drawn after a ranking: at once by default, after the clock's tick in the page. */
  defer?: Defer;
}

/** "card-wrap-" and the label with everything but ASCII letters and digits made "-". */
export function cardWrapId(label: string): string {
  return `card-wrap-${label.replace(/[^A-Za-z0-9]/g, '-')}`;
}

/** A ranking made at the playhead, kept until its cards are drawn. */
interface Ranking {
  fleet: Fleet;
  info: { gunTs?: number | null; currentTs?: number | null } | null | undefined;
  playhead: number;
  competitors: number;
  marks: FleetEntry[];
  ranked: FleetEntry[];
}

export class FleetPanel {
  readonly container: HTMLElement | null;
  initialized = false;
  /** The labels (with their section) the skeleton was built for. */
  private skeletonKey = '';
  /** Sail label -> card wrapper of the current skeleton. */
  readonly wrappers = new Map<string, HTMLElement>();
  /** The CSS order last written to each wrapper: read back from the style on every draw, it cost more than ranking. */
  private readonly orders = new Map<HTMLElement, string>();
  private comparisonEl: HTMLElement | null = null;
  clickListenerAdded = false;
  private readonly throttle: RenderThrottle;
  /** The cards' drawing, and the ranking it draws (null once drawn). */
  private readonly cards: DeferredDraw;
  private ranking: Ranking | null = null;
  /** Whether the sidebar group around the panel is folded; the cards are drawn when it opens. */
  private readonly isFolded: () => boolean;

  constructor(
    containerId: string,
    private readonly deps: FleetPanelDeps,
  ) {
    this.container = deps.document.getElementById(containerId);
    this.throttle = new RenderThrottle(FLEET_RENDER_INTERVAL_MS, () => this.draw(), deps.timers ?? pageTimers);
    this.cards = new DeferredDraw(deps.defer ?? atOnce, () => this.drawCards());
    this.isFolded = foldedGroupWatch(this.container, () => this.draw());
    deps.store.subscribe('fleet', () => this.render());
    deps.store.subscribe('selectedBoats', () => this.render());
  }

  get lastRender(): number {
    return this.throttle.lastRender;
  }

  /** Ranks the fleet and brings the cards up to date; throttled, the draw reads the latest `fleet`. */
  render(): void {
    this.throttle.request();
  }

  /**
   * Ranks the fleet, then has the cards drawn. The ranking runs at once, since the map's pop-ups and the displays
   * of the same tick read the places it writes; the cards may be drawn after the tick.
   */
  private draw(): void {
    const fleet = this.deps.store.get('fleet');
    if (!fleet || !this.container) return;
    const info = this.deps.store.get('raceInfo');
    const playhead = playheadOf(this.deps.streamService?.currentTs, info?.currentTs);
    const competitors: FleetEntry[] = [];
    const marks: FleetEntry[] = [];
    for (const label in fleet) (isMarkEntry(fleet[label]) ? marks : competitors).push(fleet[label]);
    this.ranking = { fleet, info, playhead, competitors: competitors.length, marks, ranked: rankFleet(competitors, playhead) };
    this.cards.request();
  }

  private drawCards(): void {
    const ranking = this.ranking;
    this.ranking = null;
    if (!ranking || !this.container) return;
    const { fleet, info, playhead, marks, ranked } = ranking;
    const s = this.deps.store;
    const labelOf = new Map<FleetEntry, string>();
    for (const label in fleet) labelOf.set(fleet[label], label);

    this.ensureSkeleton(fleet, ranking.competitors, marks.length > 0);
    const selected = new Set((s.get('selectedBoats') ?? []).map(String));
    const base = {
      leader: ranked[0] ?? null,
      courseVerified: s.get('isCourseVerified') === true,
      gunTs: info?.gunTs ?? null,
      clockTs: info?.currentTs ?? null,
    };
    const chosen = (e: FleetEntry): boolean => selected.has(e.sail) || selected.has(String(e.sn));

    const folded = this.isFolded();
    ranked.forEach((e, i) => {
      const wrap = this.wrappers.get(labelOf.get(e)!);
      if (!wrap) return;
      const order = String(i);
      if (this.orders.get(wrap) !== order) {
        wrap.style.order = order;
        this.orders.set(wrap, order);
      }
      if (!folded) patchTree(wrap, cardTree(e, { ...base, chosen: chosen(e) }));
    });
    if (folded) return;
    for (const e of marks) {
      const wrap = this.wrappers.get(labelOf.get(e)!);
      if (wrap) patchTree(wrap, cardTree(e, { ...base, chosen: chosen(e) }));
    }
    this.renderComparisonGrid(playhead);
  }

  private ensureSkeleton(fleet: Fleet, competitorCount: number, hasMarks: boolean): void {
    let key = '';
    for (const label in fleet) key += `${isMarkEntry(fleet[label]) ? 'm' : 'b'}${label}\u0000`;
    if (this.initialized && key === this.skeletonKey) return;
    const container = this.container!;
    const doc = this.deps.document;
    container.replaceChildren();
    this.wrappers.clear();
    this.orders.clear();
    Object.assign(container.style, { display: 'flex', flexDirection: 'column' });

    const button = doc.createElement('button');
    button.id = 'btn-open-standings-modal';
    button.type = 'button';
    button.textContent = `📋 View Full Fleet Standings (${competitorCount})`;
    button.style.cssText =
      `order: ${ORDER_STANDINGS_BUTTON}; width: 100%; margin-bottom: 12px; padding: 8px; border-radius: 6px; border: none; ` +
      `background: var(--accent); color: ${BG_DARK}; font-weight: 700; cursor: pointer;`;
    container.appendChild(button);

    const grid = doc.createElement('div');
    grid.id = 'comparison-grid-container';
    grid.style.cssText = `order: ${ORDER_COMPARISON}; display: none;`;
    container.appendChild(grid);
    this.comparisonEl = grid;

    const usedIds = new Set<string>();
    const wrapper = (label: string, order: number): HTMLElement => {
      const el = doc.createElement('div');
      // Labels that clean to the same id get a counter, so every id stays unique in the page.
      let id = cardWrapId(label);
      for (let k = 2; usedIds.has(id); k++) id = `${cardWrapId(label)}-${k}`;
      usedIds.add(id);
      el.id = id;
      el.className = 'card-wrap';
      el.dataset.sail = label;
      el.style.cssText = `order: ${order}; transition: order 0.3s;`;
      this.wrappers.set(label, el);
      this.orders.set(el, String(order));
      container.appendChild(el);
      return el;
    };
    let i = 0;
    let m = 0;
    for (const label in fleet) {
      if (isMarkEntry(fleet[label])) continue;
      wrapper(label, i++);
    }
    if (hasMarks) {
      const heading = doc.createElement('div');
      heading.id = 'marks-separator';
      heading.textContent = 'Course Marks & Gates';
      heading.style.cssText =
        `order: ${ORDER_MARKS_HEADING}; margin: 12px 0 8px; padding-top: 10px; border-top: 1px solid var(--border); ` +
        'font-size: 0.72rem; text-transform: uppercase; letter-spacing: 1px; color: var(--text-muted);';
      container.appendChild(heading);
      for (const label in fleet) if (isMarkEntry(fleet[label])) wrapper(label, ORDER_FIRST_MARK + m++);
    }
    this.initialized = true;
    this.skeletonKey = key;
    this.installListeners();
  }

  private installListeners(): void {
    if (this.clickListenerAdded || !this.container) return;
    this.clickListenerAdded = true;
    this.container.addEventListener('click', (event) => this.onClick(event));
    this.container.addEventListener('contextmenu', (event) =>
      openOverrideMenu(
        {
          store: this.deps.store,
          service: this.deps.overrideService ?? (() => this.deps.streamService as unknown as OverrideService | null),
          document: this.deps.document,
          setTimeout: this.deps.timers ? (cb, ms) => this.deps.timers!.setTimeout(cb, ms) : undefined,
        },
        event,
      ),
    );
  }

  /** Shows the whole fleet's standings as they are now, with the report and copy buttons. */
  openStandingsModal(): HTMLElement {
    const d = this.deps;
    return openStandingsModal({
      store: d.store,
      streamService: d.streamService,
      document: d.document,
      exports: d.standingsExports ?? null,
      clipboard: d.clipboard ?? (() => (typeof navigator === 'undefined' ? undefined : navigator.clipboard)),
      alert: d.alert,
      setTimeout: d.timers ? (cb, ms) => d.timers!.setTimeout(cb, ms) : undefined,
    });
  }

  private onClick(event: Event): void {
    const target = event.target as Element | null;
    if (!target || typeof target.closest !== 'function') return;
    if (target.closest('.comparison-clear-btn')) {
      this.deps.streamService?.clearComparison();
      return;
    }
    if (target.closest('#btn-open-standings-modal')) {
      this.openStandingsModal();
      return;
    }
    const wrap = target.closest('.card-wrap') as HTMLElement | null;
    if (!wrap) return;
    const s = this.deps.store;
    if (s.get('isCourseVerified') !== true) {
      this.deps.alert(LOCKED_SELECTION_ALERT);
      return;
    }
    const label = wrap.dataset.sail ?? '';
    const entry = ownEntry(s.get('fleet'), label);
    if (!entry || entry.isMark || entry.isRC) return;
    this.deps.streamService?.toggleSelectBoat(String(entry.sn || entry.sail || label));
  }

  /** Rebuilds the head-to-head grid from `selectedBoats` and the current fleet, at the playhead (ms). */
  renderComparisonGrid(playhead: number): void {
    const grid = this.comparisonEl;
    if (!grid) return;
    const fleet = this.deps.store.get('fleet') ?? {};
    const chosen: FleetEntry[] = [];
    for (const id of this.deps.store.get('selectedBoats') ?? []) {
      const key = String(id);
      const hit =
        ownEntry(fleet, key) ??
        Object.values(fleet).find((e) => e.sail === key || String(e.sn) === key);
      if (hit && !chosen.includes(hit)) chosen.push(hit);
    }
    const sailedAt = sailedByEntry(this.deps.streamService?.boatTracks, this.deps.store.get('raceInfo')?.gunTs, playhead);
    const tree = comparisonGridTree(chosen, playhead, sailedAt);
    const display = tree.length > 0 ? 'block' : 'none';
    if (grid.style.display !== display) grid.style.display = display;
    patchTree(grid, tree);
  }
}

/** Builds the fleet panel on "device-panel-container". */
export function installFleetPanel(deps: FleetPanelDeps, containerId = 'device-panel-container'): FleetPanel {
  return new FleetPanel(containerId, deps);
}
