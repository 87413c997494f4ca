// Three small panels over the map of the map-only window: the race clock against the gun, the course distances and
// the leading boat's figures. Each can be dragged by its title bar, minimised and reset; placements, minimised
// states and the clock colour stay in local storage.
//
// The bodies follow the clock at most every 80 ms; they are patched, not rebuilt, so only the figures that changed
// are touched.
import { FLOATING_PANEL_ATTR } from '../core/floating-panel';
import { warnOnce } from '../core/log';
import { isNum } from '../core/numbers';
import { store as pageStore, type StateStore } from '../core/state-store';
import { courseDistancesAt, type DistanceLine } from '../panels/course-distances';
import { isMarkEntry, fleetScore, playheadOf } from '../panels/fleet-ranking';
import { h, patchTree, type VElement, type VNode } from '../ui/vdom';
import type { Fleet, FleetEntry, FrozenPositions } from '../core/race-records';
import { ACCENT, BAD_FIGURE, DANGER, GOLD, LIGHT_TEXT, MUTED, SIGNAL_GREEN, SUCCESS, WHITE } from '../ui/palette';

/** Renders at most this often while the clock ticks (ms). */
export const DASHBOARD_RENDER_INTERVAL_MS = 80;
/** A dragged panel's top stays this far above the container's bottom edge (px), so its title bar can be reached. */
const DRAG_BOTTOM_MARGIN_PX = 40;
/** Room kept below a panel at its default place, and between the clock and the distances moved beside it (px). */
const FIT_MARGIN_PX = 12;

export const TIME_COLOR_KEY = 'selvane_floating_time_color';
export const POS_KEY_PREFIX = 'selvane_dash_pos_';
export const MIN_KEY_PREFIX = 'selvane_dash_min_';
export const DEFAULT_TIME_COLOR = SIGNAL_GREEN;

export const CLOCK_COLOURS: readonly { title: string; colour: string }[] = [
  { title: 'Green', colour: SIGNAL_GREEN },
  { title: 'Yellow', colour: GOLD },
  { title: 'White', colour: WHITE },
  { title: 'Red', colour: DANGER },
];

export type PanelKey = 'time' | 'distances' | 'leader';

export interface Placement {
  top: number;
  left?: number;
  right?: number;
  width: number;
}

export const PANEL_DEFAULTS: Readonly<Record<PanelKey, { title: string } & Placement>> = {
  // Below the course toolbar on the left and below the view buttons and Back to 1 Window on the right.
  time: { title: 'REGATTA TIME', top: 210, left: 20, width: 260 },
  distances: { title: 'COURSE DISTANCES', top: 360, left: 20, width: 310 },
  leader: { title: 'LEADING BOAT (#1)', top: 110, right: 20, width: 320 },
};
const KEYS: readonly PanelKey[] = ['time', 'distances', 'leader'];

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface DashboardDeps {
  store: Pick<StateStore, 'get' | 'subscribe'>;
  document: Document;
  storage: () => KeyValueStore | null | undefined;
  /** The playback service's playhead, when there is a service. */
  playhead: () => number | null | undefined;
  /** The course distances read-out at the playhead, or null when the committee boat, pin or top is not found. */
  courseDistances: (fleet: Fleet | undefined, frozen: FrozenPositions | undefined) => DistanceLine[] | null;
  now?: () => number;
  setTimeout?: (cb: () => void, ms: number) => unknown;
}

interface PanelRecord {
  element: HTMLElement;
  isMinimized: boolean;
}

const pad2 = (n: number): string => String(n).padStart(2, '0');

/** The clock against the gun: "-01:05" before it, "+61:05" after; "+00:00" without a gun or a playhead. */
export function formatTimeGap(ts: number | null | undefined, gunTs: number | null | undefined): string {
  if (typeof ts !== 'number' || !Number.isFinite(ts) || !gunTs) return '+00:00';
  const d = ts - gunTs;
  const secs = Math.floor(Math.abs(d) / 1000);
  return `${d < 0 ? '-' : '+'}${pad2(Math.floor(secs / 60))}:${pad2(secs % 60)}`;
}

const LABEL_STYLE = `font-size: 0.62rem; color: ${MUTED}; text-transform: uppercase; letter-spacing: 0.6px; font-weight: 700;`;
const VALUE_STYLE = `font-size: 1rem; color: ${WHITE}; font-weight: 800;`;
const MUTED_UNIT = `font-size: 0.7rem; color: ${MUTED}; font-weight: 600;`;

const fixed1 = (v: number | null | undefined): string => (isNum(v) ? v : 0).toFixed(1);

function figure(label: string, ...value: VNode[]): VElement {
  return h('div', null, h('div', { style: LABEL_STYLE }, label), h('div', { style: VALUE_STYLE }, ...value));
}

const sogCog = (e: FleetEntry): VElement =>
  figure('SOG / COG', fixed1(e.sog), ' ', h('span', { style: MUTED_UNIT }, 'kts'), ' / ', `${Math.round(e.cog || 0)}°`);

/** The leader's head line and figures. */
export function leaderTree(leader: FleetEntry, beforeStart: boolean): VNode[] {
  const colour = leader.color || SUCCESS;
  const head = h(
    'div',
    { style: `display: flex; justify-content: space-between; align-items: center; color: ${colour}; font-size: 1.15rem; font-weight: 800; margin-bottom: 8px;` },
    h(
      'span',
      { style: 'display: flex; align-items: center; gap: 8px;' },
      h('span', { style: `display: inline-block; width: 10px; height: 10px; border-radius: 50%; background: ${colour};` }),
      `#1 ${leader.sail ?? ''}`,
    ),
    h('span', { style: `color: ${SUCCESS}; font-size: 0.68rem; font-weight: 800; border: 1px solid ${SUCCESS}; border-radius: 4px; padding: 1px 6px;` }, 'LEADER'),
  );
  let figures: VElement[];
  if (beforeStart) {
    const d = leader.dtlLine;
    const dtl: VNode[] = isNum(d)
      ? [h('span', { style: d < 0 ? `color: ${DANGER};` : undefined }, d.toFixed(1)), ' m']
      : [`${Math.round(leader.dtm || 0)} m`];
    figures = [sogCog(leader), figure('DTL', ...dtl)];
  } else {
    const leg = leader.leg || 0;
    const distLabel = leg === 0 ? 'DTL' : leg >= 4 ? 'DTF' : 'DTM';
    const legVmg = isNum(leader.legVmg) ? leader.legVmg : leader.vmg;
    const vmgColour = isNum(leader.vmg) && leader.vmg > 0 ? SUCCESS : isNum(leader.vmg) && leader.vmg < 0 ? BAD_FIGURE : WHITE;
    figures = [
      sogCog(leader),
      figure(distLabel, `${Math.round(leader.dtm || 0)} m`),
      figure('LDR DELTA', h('span', { style: `color: ${SUCCESS};` }, 'Leader')),
      figure(
        'VMG / VMC',
        h('span', { style: `color: ${vmgColour};` }, `${Math.abs(isNum(legVmg) ? legVmg : 0).toFixed(1)} / ${Math.abs(isNum(leader.vmc) ? leader.vmc : 0).toFixed(1)}`),
        ' ',
        h('span', { style: MUTED_UNIT }, 'kts'),
      ),
    ];
  }
  return [
    head,
    h('div', { style: 'display: grid; grid-template-columns: 1fr 1fr; gap: 10px; background: rgba(2, 6, 23, 0.55); border-radius: 8px; padding: 10px;' }, figures),
  ];
}

function distancesTree(lines: readonly DistanceLine[]): VNode[] {
  return lines.map((line) =>
    line === 'divider'
      ? h('div', { style: 'border-top: 1px solid rgba(148, 163, 184, 0.25); margin: 5px 0;' })
      : h(
          'div',
          { style: 'display: flex; justify-content: space-between; gap: 10px; font-size: 0.8rem; padding: 2px 0;' },
          h('span', { style: `color: ${MUTED};` }, line.label),
          h('b', { style: `color: ${line.label === 'Line Bias (Advantage):' ? ACCENT : WHITE};` }, line.value),
        ),
  );
}

const waiting = (text: string): VElement => h('div', { style: `color: ${MUTED}; font-size: 0.8rem;` }, text);

export class FloatingDashboards {
  readonly container: HTMLElement;
  readonly panels = new Map<PanelKey, PanelRecord>();
  lastRender = 0;
  renderTimeout: unknown = null;
  timeColor: string;
  private wrapper: HTMLElement | null = null;
  private readonly deps: DashboardDeps;
  /** Panels the user has dragged: they stay where they were put. */
  private readonly dragged = new Set<PanelKey>();

  constructor(containerId: string, deps: Partial<DashboardDeps> = {}) {
    const doc = deps.document ?? document;
    this.deps = {
      store: deps.store ?? pageStore,
      document: doc,
      storage: deps.storage ?? (() => (typeof localStorage === 'undefined' ? null : localStorage)),
      playhead: deps.playhead ?? (() => undefined),
      courseDistances: deps.courseDistances ?? courseDistancesAt,
      now: deps.now ?? (() => Date.now()),
      setTimeout: deps.setTimeout ?? ((cb, ms) => globalThis.setTimeout(cb, ms)),
    };
    this.container = doc.getElementById(containerId) ?? doc.body;
    this.timeColor = this.read(TIME_COLOR_KEY) || DEFAULT_TIME_COLOR;
    this.initDOM();
    this.deps.store.subscribe('raceInfo', () => this.scheduleRender());
    this.deps.store.subscribe('fleet', () => this.scheduleRender());
  }

  private read(key: string): string | null {
    try {
      return this.deps.storage()?.getItem(key) ?? null;
    } catch (err) {
      warnOnce(`floating-dashboards.read:${key}`, `Dashboards: the saved ${key} could not be read`, err);
      return null;
    }
  }

  private write(key: string, value: string | null): void {
    try {
      const s = this.deps.storage();
      if (value === null) s?.removeItem(key);
      else s?.setItem(key, value);
    } catch (err) {
      // A refused write only loses the remembered layout.
      warnOnce(`floating-dashboards.write:${key}`, `Dashboards: ${key} could not be saved, it lasts for this page only`, err);
    }
  }

  initDOM(): void {
    const doc = this.deps.document;
    let wrapper = doc.getElementById('floating-dashboards-wrapper');
    if (!wrapper) {
      wrapper = doc.createElement('div');
      wrapper.id = 'floating-dashboards-wrapper';
      this.container.appendChild(wrapper);
    }
    wrapper.style.cssText = 'position: absolute; inset: 0; pointer-events: none; z-index: 1500;';
    wrapper.setAttribute(FLOATING_PANEL_ATTR, '');
    this.wrapper = wrapper;

    const time = doc.createElement('div');
    const swatches = doc.createElement('div');
    swatches.style.cssText = 'display: flex; justify-content: center; gap: 8px; margin-bottom: 6px;';
    for (const c of CLOCK_COLOURS) {
      const s = doc.createElement('span');
      s.className = 'color-swatch';
      s.title = c.title;
      s.dataset.colour = c.colour;
      s.style.cssText = `width: 14px; height: 14px; border-radius: 50%; background: ${c.colour}; cursor: pointer; display: inline-block;`;
      s.addEventListener('click', () => this.setTimeColor(c.colour));
      swatches.appendChild(s);
    }
    const display = doc.createElement('div');
    display.id = 'floating-time-display';
    display.textContent = '+00:00';
    display.style.cssText =
      'font-size: 2.8rem; font-weight: 800; text-align: center; line-height: 1.1; ' +
      'font-family: ui-monospace, SFMono-Regular, Menlo, monospace;';
    time.append(swatches, display);

    const distances = doc.createElement('div');
    distances.id = 'floating-distances-content';
    distances.appendChild(this.textNode('Calculating course distances...'));
    const leader = doc.createElement('div');
    leader.id = 'floating-leader-content';
    leader.appendChild(this.textNode('Waiting for leading boat telemetry...'));

    this.createPanel(wrapper, 'time', PANEL_DEFAULTS.time.title, PANEL_DEFAULTS.time, time);
    this.createPanel(wrapper, 'distances', PANEL_DEFAULTS.distances.title, PANEL_DEFAULTS.distances, distances);
    this.createPanel(wrapper, 'leader', PANEL_DEFAULTS.leader.title, PANEL_DEFAULTS.leader, leader);
    this.setTimeColor(this.timeColor);
    // The distances' height follows the course and the map's height the window: refit on either change.
    const Observer = doc.defaultView?.ResizeObserver;
    const distancesPanel = this.panels.get('distances')?.element;
    if (Observer && distancesPanel) {
      const watch = new Observer(() => this.fitDistances());
      watch.observe(this.container);
      watch.observe(distancesPanel);
    }
  }

  /**
   * Keeps the course distances inside a short map: where its default place below the clock would run off the bottom,
   * it goes beside the clock instead. A panel the user dragged is left where it is.
   */
  fitDistances(): void {
    const record = this.panels.get('distances');
    if (!record || this.dragged.has('distances')) return;
    const d = PANEL_DEFAULTS.distances;
    const t = PANEL_DEFAULTS.time;
    const below = d.top + record.element.offsetHeight + FIT_MARGIN_PX <= this.container.clientHeight;
    record.element.style.top = `${below ? d.top : t.top}px`;
    record.element.style.left = `${below ? d.left : (t.left ?? 0) + t.width + FIT_MARGIN_PX}px`;
  }

  private textNode(text: string): HTMLElement {
    const el = this.deps.document.createElement('div');
    el.style.cssText = `color: ${MUTED}; font-size: 0.8rem;`;
    el.textContent = text;
    return el;
  }

  /** Colours the clock, rings its swatch and remembers the choice. */
  setTimeColor(colour: string): void {
    this.timeColor = colour;
    this.write(TIME_COLOR_KEY, colour);
    const display = this.wrapper?.querySelector<HTMLElement>('#floating-time-display');
    if (display) display.style.color = colour;
    for (const s of Array.from(this.wrapper?.querySelectorAll<HTMLElement>('.color-swatch') ?? [])) {
      const on = s.dataset.colour === colour;
      s.style.boxShadow = on ? `0 0 0 2px ${colour.toLowerCase() === WHITE ? ACCENT : WHITE}` : 'none';
    }
  }

  private storedPlacement(key: PanelKey): { top?: string; left?: string; width?: string } {
    const text = this.read(POS_KEY_PREFIX + key);
    if (!text) return {};
    try {
      const v = JSON.parse(text) as unknown;
      if (!v || typeof v !== 'object') return {};
      const o = v as Record<string, unknown>;
      const str = (x: unknown): string | undefined => (typeof x === 'string' && x !== '' ? x : undefined);
      return { top: str(o.top), left: str(o.left), width: str(o.width) };
    } catch (err) {
      warnOnce(`floating-dashboards.placement:${key}`, `Dashboards: the saved place of the ${key} panel is not JSON, its default place stands`, err);
      return {};
    }
  }

  createPanel(wrapper: HTMLElement, key: PanelKey, title: string, placement: Placement, body: HTMLElement): HTMLElement {
    const doc = this.deps.document;
    const stored = this.storedPlacement(key);
    if (stored.top !== undefined || stored.left !== undefined) this.dragged.add(key);
    const panel = doc.createElement('div');
    panel.id = `floating-panel-${key}`;
    panel.className = 'floating-dashboard-panel';
    panel.style.cssText =
      'position: absolute; pointer-events: auto; z-index: 1500; background: var(--over-map-bg); ' +
      'backdrop-filter: blur(16px); -webkit-backdrop-filter: blur(16px); border: 1px solid rgba(255, 255, 255, 0.12); ' +
      `border-radius: 12px; box-shadow: 0 12px 32px rgba(0, 0, 0, 0.45); color: ${LIGHT_TEXT}; box-sizing: border-box;`;
    panel.style.top = stored.top ?? `${placement.top}px`;
    panel.style.left = stored.left ?? (placement.left !== undefined ? `${placement.left}px` : '');
    panel.style.right = placement.right !== undefined ? `${placement.right}px` : '';
    panel.style.width = stored.width ?? `${placement.width}px`;

    const header = doc.createElement('div');
    header.className = 'floating-panel-header';
    header.style.cssText =
      'display: flex; align-items: center; gap: 8px; padding: 8px 12px; cursor: grab; user-select: none;';
    const dot = doc.createElement('span');
    dot.style.cssText = `width: 7px; height: 7px; border-radius: 50%; background: ${ACCENT}; flex: none;`;
    const caption = doc.createElement('span');
    caption.textContent = title;
    caption.style.cssText = 'flex: 1 1 auto; font-size: 0.7rem; font-weight: 800; letter-spacing: 1px; text-transform: uppercase;';
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'btn-min-max';
    button.style.cssText =
      `background: none; border: 1px solid rgba(255, 255, 255, 0.2); color: ${LIGHT_TEXT}; border-radius: 4px; width: 22px; height: 20px; line-height: 1; cursor: pointer; padding: 0;`;
    header.append(dot, caption, button);

    body.classList.add('floating-panel-body');
    body.style.padding = '10px 12px 12px';
    panel.append(header, body);
    wrapper.appendChild(panel);

    const record: PanelRecord = { element: panel, isMinimized: this.read(MIN_KEY_PREFIX + key) === 'true' };
    this.panels.set(key, record);
    this.applyMinimized(record);
    const flip = (): void => {
      record.isMinimized = !record.isMinimized;
      this.write(MIN_KEY_PREFIX + key, record.isMinimized ? 'true' : 'false');
      this.applyMinimized(record);
    };
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      flip();
    });
    header.addEventListener('dblclick', flip);
    this.initDragging(panel, key);
    return panel;
  }

  private applyMinimized(record: PanelRecord): void {
    const panel = record.element;
    const header = panel.querySelector<HTMLElement>('.floating-panel-header')!;
    const body = panel.querySelector<HTMLElement>('.floating-panel-body')!;
    const button = panel.querySelector<HTMLButtonElement>('.btn-min-max')!;
    const min = record.isMinimized;
    body.style.display = min ? 'none' : '';
    header.style.borderBottom = min ? 'none' : '1px solid rgba(255, 255, 255, 0.1)';
    header.style.borderRadius = min ? '12px' : '12px 12px 0 0';
    button.textContent = min ? '+' : '−';
    button.title = min ? 'Maximize' : 'Minimize';
  }

  initDragging(panel: HTMLElement, key: PanelKey): void {
    const header = panel.querySelector<HTMLElement>('.floating-panel-header')!;
    const win = this.deps.document.defaultView;
    header.addEventListener('mousedown', (down: MouseEvent) => {
      const t = down.target as Element | null;
      if (t?.closest?.('.btn-min-max') || t?.closest?.('.color-swatch')) return;
      down.preventDefault();
      header.style.cursor = 'grabbing';
      const box = this.container.getBoundingClientRect();
      const own = panel.getBoundingClientRect();
      const dx = down.clientX - own.left;
      const dy = down.clientY - own.top;
      panel.style.left = `${own.left - box.left}px`;
      panel.style.top = `${own.top - box.top}px`;
      panel.style.right = '';
      this.dragged.add(key);
      const move = (e: MouseEvent): void => {
        const maxLeft = Math.max(0, this.container.clientWidth - panel.offsetWidth);
        const maxTop = Math.max(0, this.container.clientHeight - DRAG_BOTTOM_MARGIN_PX);
        panel.style.left = `${Math.min(maxLeft, Math.max(0, e.clientX - box.left - dx))}px`;
        panel.style.top = `${Math.min(maxTop, Math.max(0, e.clientY - box.top - dy))}px`;
      };
      const up = (): void => {
        win?.removeEventListener('mousemove', move);
        win?.removeEventListener('mouseup', up);
        header.style.cursor = 'grab';
        this.write(POS_KEY_PREFIX + key, JSON.stringify({ top: panel.style.top, left: panel.style.left, width: panel.style.width }));
      };
      win?.addEventListener('mousemove', move);
      win?.addEventListener('mouseup', up);
    });
  }

  /** Every panel back at its default place and expanded; nothing left under their storage keys. */
  resetPositions(): void {
    for (const key of KEYS) {
      this.write(POS_KEY_PREFIX + key, null);
      this.write(MIN_KEY_PREFIX + key, null);
      const record = this.panels.get(key);
      if (!record) continue;
      const d = PANEL_DEFAULTS[key];
      const p = record.element;
      p.style.top = `${d.top}px`;
      p.style.left = d.left !== undefined ? `${d.left}px` : '';
      p.style.right = d.right !== undefined ? `${d.right}px` : '';
      record.isMinimized = false;
      this.applyMinimized(record);
    }
    this.dragged.clear();
    this.fitDistances();
  }

  /** Shows or hides all panels (toggles without an argument); undefined when the wrapper is gone. */
  toggleVisibility(visible?: boolean): boolean | undefined {
    const wrapper = this.wrapper;
    if (!wrapper || !wrapper.isConnected) return undefined;
    const show = visible ?? wrapper.style.display === 'none';
    wrapper.style.display = show ? '' : 'none';
    return show;
  }

  scheduleRender(): void {
    const now = this.deps.now!();
    if (now - this.lastRender < DASHBOARD_RENDER_INTERVAL_MS) {
      if (this.renderTimeout !== null) return;
      this.renderTimeout = this.deps.setTimeout!(() => {
        this.renderTimeout = null;
        this.lastRender = this.deps.now!();
        this.renderAll();
      }, DASHBOARD_RENDER_INTERVAL_MS);
      return;
    }
    this.lastRender = now;
    this.renderAll();
  }

  renderAll(): void {
    this.renderTime();
    this.renderDistances();
    this.renderLeader();
  }

  renderTime(): void {
    const display = this.wrapper?.querySelector<HTMLElement>('#floating-time-display');
    if (!display) return;
    const info = this.deps.store.get('raceInfo');
    const text = formatTimeGap(info?.currentTs, info?.gunTs);
    if (display.textContent !== text) display.textContent = text;
  }

  renderDistances(): void {
    const body = this.wrapper?.querySelector<HTMLElement>('#floating-distances-content');
    if (!body) return;
    const s = this.deps.store;
    const lines = this.deps.courseDistances(s.get('fleet'), s.get('frozenCoursePositions'));
    patchTree(body, lines ? distancesTree(lines) : [waiting('Mark telemetry not located yet...')]);
  }

  renderLeader(): void {
    const body = this.wrapper?.querySelector<HTMLElement>('#floating-leader-content');
    if (!body) return;
    const s = this.deps.store;
    const fleet = s.get('fleet');
    if (!fleet) {
      patchTree(body, [waiting('Waiting for leading boat telemetry...')]);
      return;
    }
    const info = s.get('raceInfo');
    const playhead = playheadOf(this.deps.playhead(), info?.currentTs);
    const scored: { e: FleetEntry; i: number; score: number }[] = [];
    let i = 0;
    for (const label in fleet) {
      const e = fleet[label];
      if (!e || isMarkEntry(e)) continue;
      const score = fleetScore(e, playhead);
      e.score = score;
      scored.push({ e, i: i++, score });
    }
    if (scored.length === 0) {
      patchTree(body, [waiting('No active boats...')]);
      return;
    }
    scored.sort((a, b) => a.score - b.score || a.i - b.i);
    const leader = scored[0].e;
    const beforeStart = !!info?.gunTs && isNum(info.currentTs) && info.currentTs < info.gunTs && (leader.leg || 0) === 0;
    patchTree(body, leaderTree(leader, beforeStart));
  }
}
