// The map-only window: the same page with "view=map" in its query fills the window with the map, loads the event
// once by itself and then follows the main window through the state mirror and its own map channel.
import { STATE_KEY_OWNERS, type StateKey } from '../core/state-keys';
import { warnOnce } from '../core/log';
import { SOFT_TEXT } from '../ui/palette';

export const MAP_SYNC_CHANNEL = 'qv-map-sync';
export const MAP_TITLE_SUFFIX = ' — Tactical Map Viewer';
/** A playing window seeks to the sender's playhead only when it is further off than this (ms). */
export const PLAYING_SEEK_TOLERANCE_MS = 1500;
/** A paused one follows more closely (ms). */
export const PAUSED_SEEK_TOLERANCE_MS = 250;
/** The map is fitted to the new layout this long after the set-up, once the layout has settled (ms). */
export const MAP_RESIZE_DELAY_MS = 150;
/** Below this a time is no epoch time in ms. */
const EPOCH_FLOOR_MS = 1e11;

export interface MapWindowQuery {
  mapOnly: boolean;
  eventId: string | null;
  division: string | null;
}

/** What the page's query text asks for. */
export function parseMapWindowQuery(search: string): MapWindowQuery {
  let params: URLSearchParams;
  try {
    params = new URLSearchParams(search.startsWith('?') ? search.slice(1) : search);
  } catch (err) {
    warnOnce('map-window.query', 'Map window: the address query could not be read, no event is loaded from it', err);
    params = new URLSearchParams();
  }
  return { mapOnly: search.includes('view=map'), eventId: params.get('eventId'), division: params.get('division') };
}

export interface MapSyncMessage {
  eventId?: unknown;
  division?: unknown;
  isPlaying?: unknown;
  currentTs?: unknown;
  reportStartLines?: unknown;
  selectedBoats?: unknown;
  comparisonMode?: unknown;
  /** From the window once its race is built: the main window answers with everything the window follows. */
  hello?: unknown;
}

export interface MapWindowService {
  isLoaded: boolean;
  isPlaying: boolean;
  currentTs: number;
  currentEventId: string | null;
  startPlayback(fromStart?: boolean): void;
  stop(): void;
  seek(ts: number): void;
}

export interface MapWindowCourseStore {
  setPosition(key: string, lat: number, lon: number, role?: string | null, sail?: string | null, raceIndex?: number | null): unknown;
}

export interface MapWindowStore {
  set(key: 'regattaInfo' | 'reportStartLines' | 'selectedBoats' | 'comparisonMode', value: never): void;
  keepLocal?(keys: Iterable<StateKey>): void;
}

/**
 * What the map-only window keeps to itself: its own load and clock write the race state (its reset wipes the
 * selection and the overrides, its ticks write the fleet and the clock), which must not reach the main window; and
 * the main window's writes of the same keys must not fight this window's clock. The main window's clock, selection
 * and report lines come over the map channel instead.
 */
export const MAP_WINDOW_LOCAL_KEYS: readonly StateKey[] = [
  ...(Object.keys(STATE_KEY_OWNERS) as StateKey[]).filter((k) => STATE_KEY_OWNERS[k] === 'playback'),
  'markOverrides',
  'markPosOverrides',
  'manualOverrides',
  'doroZudedReport',
  'reportStartLines',
  'regattaInfo',
];

export interface Dashboards {
  toggleVisibility(visible?: boolean): boolean | undefined;
  resetPositions(): void;
}

export interface MapWindowDeps {
  document: Document;
  store: MapWindowStore;
  streamService: MapWindowService;
  loadEvent(eventId: string, division: string): Promise<void>;
  getCourseManager(eventId?: string | null): MapWindowCourseStore;
  /** The floating dashboards on the map container; null while they are not built. */
  createDashboards: ((containerId: string) => Dashboards) | null;
  openChannel(name: string): { onmessage: ((e: MessageEvent) => void) | null; postMessage?(message: unknown): void } | null;
  setHostTitle(title: string): Promise<void> | void;
  closeWindow(): void;
  /** Fits the map to its container again. */
  resizeMap(): void;
  setTimeout(fn: () => void, ms: number): unknown;
  appTitle: string;
  query: string;
  console?: Pick<Console, 'error'>;
}

const finitePair = (p: unknown): p is [number, number] =>
  Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]) && typeof p[0] === 'number' && typeof p[1] === 'number';

/** The race index a report start line is stored under: its key as a whole number from 1, minus 1; else race 0. */
export function reportLineRaceIndex(key: string): number {
  const n = parseInt(key, 10);
  // A key of 0, a negative one or one that is no number at all belongs to the first race.
  return (Number.isNaN(n) || n < 1 ? 1 : n) - 1;
}

/** The window's reaction to one channel message, and its one load. */
export function createMapSync(deps: Pick<MapWindowDeps, 'store' | 'streamService' | 'loadEvent' | 'getCourseManager' | 'console'>
  & { onLoaded?: () => void }) {
  const log = deps.console ?? console;
  let loadStarted = false;

  function tryLoad(eventId: unknown, division: unknown): void {
    if (loadStarted || typeof eventId !== 'string' || typeof division !== 'string' || !eventId || !division) return;
    loadStarted = true;
    deps.store.set('regattaInfo', { eventId, division, eventName: `${division} Regatta`, class: division, venue: '' } as never);
    try {
      deps.loadEvent(eventId, division).then(
        () => deps.onLoaded?.(),
        (err) => log.error('Map window load failed', err),
      );
    } catch (err) {
      log.error('Map window load failed', err);
    }
  }

  function applyReportStartLines(lines: unknown): void {
    deps.store.set('reportStartLines', lines as never);
    if (!lines || typeof lines !== 'object') return;
    try {
      const cm = deps.getCourseManager(deps.streamService.currentEventId || undefined);
      for (const [key, entry] of Object.entries(lines as Record<string, { rc?: unknown; pin?: unknown } | null>)) {
        const rc = entry?.rc;
        const pin = entry?.pin;
        if (!rc || !pin) continue;
        // Positions arrive as [longitude, latitude]; one that is not two numbers would store a mark nowhere.
        if (!finitePair(rc) || !finitePair(pin)) continue;
        const race = reportLineRaceIndex(key);
        cm.setPosition('manual_report_rc', rc[1], rc[0], 'rc', 'Committee Boat', race);
        cm.setPosition('manual_report_pin', pin[1], pin[0], 'pin', 'Pin end', race);
      }
    } catch (err) {
      // The course store refused; the state keeps the lines.
      warnOnce('map-window.report-lines', 'Map window: the course store refused the report start lines', err);
    }
  }

  function handle(data: MapSyncMessage | null | undefined): void {
    const m = data ?? {};
    tryLoad(m.eventId, m.division);
    const svc = deps.streamService;
    if (!svc.isLoaded) return;
    if (typeof m.isPlaying === 'boolean' && m.isPlaying !== svc.isPlaying) {
      try {
        if (m.isPlaying) svc.startPlayback(false);
        else svc.stop();
      } catch (err) {
        // The next message tries again.
        warnOnce('map-window.play', 'Map window: following play/pause failed', err);
      }
    }
    if (typeof m.currentTs === 'number' && m.currentTs > EPOCH_FLOOR_MS) {
      const tolerance = svc.isPlaying ? PLAYING_SEEK_TOLERANCE_MS : PAUSED_SEEK_TOLERANCE_MS;
      if (Math.abs(m.currentTs - (svc.currentTs || 0)) > tolerance) {
        try {
          svc.seek(m.currentTs);
        } catch (err) {
          // As above.
          warnOnce('map-window.seek', 'Map window: following the playhead failed', err);
        }
      }
    }
    if (m.reportStartLines !== undefined && m.reportStartLines !== null) applyReportStartLines(m.reportStartLines);
    if (Array.isArray(m.selectedBoats)) deps.store.set('selectedBoats', m.selectedBoats as never);
    if (m.comparisonMode !== undefined && m.comparisonMode !== null) deps.store.set('comparisonMode', m.comparisonMode as never);
  }

  return { tryLoad, handle, loadStarted: () => loadStarted };
}

const FLOAT_BUTTON = 'position:absolute;top:10px;z-index:1500;padding:6px 12px;border-radius:6px;font-weight:bold;cursor:pointer;';
const VIOLET = 'rgba(168, 85, 247, 0.2)';
const HIDDEN_DARK = 'rgba(15, 23, 42, 0.9)';

/** Sets the page up as the map-only window. */
export function setupMapWindow(deps: MapWindowDeps, buttons: { dualMonitor: HTMLElement | null; floatWindows: HTMLElement | null;
  mergeWindows: HTMLElement | null }) {
  const doc = deps.document;
  const query = parseMapWindowQuery(deps.query);
  doc.body.classList.add('map-only-view');
  deps.store.keepLocal?.(MAP_WINDOW_LOCAL_KEYS);

  const title = deps.appTitle + MAP_TITLE_SUFFIX;
  const heading = doc.getElementById('app-title') ?? doc.querySelector('h1');
  if (heading) heading.textContent = title;
  doc.title = title;
  try {
    void Promise.resolve(deps.setHostTitle(title)).catch((err: unknown) => warnOnce('map-window.title', 'Map window: the host refused the window title', err));
  } catch (err) {
    // Not inside the host.
    warnOnce('map-window.title', 'Map window: the host refused the window title', err);
  }

  if (buttons.dualMonitor) buttons.dualMonitor.style.display = 'none';
  if (buttons.floatWindows) buttons.floatWindows.style.display = 'none';

  const container = doc.getElementById('map-container');
  const merge = buttons.mergeWindows;
  if (merge && container) {
    container.appendChild(merge);
    Object.assign(merge.style, { position: 'absolute', top: '58px', right: '12px', zIndex: '1500', display: '' });
    merge.addEventListener('click', () => deps.closeWindow());
  }

  const dashboards = container && deps.createDashboards ? deps.createDashboards('map-container') : null;
  if (container) {
    const toggle = doc.createElement('button');
    toggle.id = 'map-dashboards-btn';
    toggle.textContent = '📊 Dashboards';
    toggle.title = 'Show or hide floating dashboards';
    toggle.style.cssText =
      FLOAT_BUTTON + `right:400px;background:${VIOLET};color:#d8b4fe;border:1px solid rgba(168, 85, 247, 0.4);`;
    toggle.addEventListener('click', () => {
      const visible = dashboards?.toggleVisibility();
      if (visible !== undefined) toggle.style.background = visible ? VIOLET : HIDDEN_DARK;
    });
    const reset = doc.createElement('button');
    reset.id = 'map-reset-ui-btn';
    reset.textContent = '🔄 Reset UI';
    reset.title = 'Reset floating dashboard positions and minimize states';
    reset.style.cssText =
      FLOAT_BUTTON + `right:535px;background:rgba(255, 255, 255, 0.08);color:${SOFT_TEXT};border:1px solid rgba(255, 255, 255, 0.2);`;
    reset.addEventListener('click', () => dashboards?.resetPositions());
    container.append(toggle, reset);
  }

  // The map was made for the main window's layout; this one gives it the whole width.
  deps.setTimeout(() => {
    try {
      deps.resizeMap();
    } catch (err) {
      // No map: nothing to fit.
      warnOnce('map-window.resize', 'Map window: the map could not be fitted to the window', err);
    }
  }, MAP_RESIZE_DELAY_MS);

  let channel: ReturnType<MapWindowDeps['openChannel']> = null;
  // Whatever the main window sent while this one was loading was dropped: it is asked for again.
  const sync = createMapSync({ ...deps, onLoaded: () => {
    try {
      channel?.postMessage?.({ hello: true });
    } catch (err) {
      // No channel: the main window's next change brings its state.
      warnOnce('map-window.hello', 'Map window: asking the main window for its state failed', err);
    }
  } });
  sync.tryLoad(query.eventId, query.division);
  try {
    channel = deps.openChannel(MAP_SYNC_CHANNEL);
  } catch (err) {
    warnOnce('map-window.channel', 'Map window: no channel to the main window, it will not follow', err);
    channel = null;
  }
  if (channel) channel.onmessage = (e: MessageEvent) => sync.handle(e?.data as MapSyncMessage | null | undefined);
  return { sync, channel, dashboards };
}
