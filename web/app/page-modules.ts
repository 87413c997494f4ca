// The modules the start-up wires in, one entry each. A slot left null is skipped, so a test can start the page
// without the modules it is not about.
import { store } from '../core/state-store';
import { hostOpener, hostWindow, inHost } from '../core/host';
import { warnOnce } from '../core/log';
import { installFullscreenLeaderboard } from '../displays/leaderboard';
import { FloatingDashboards } from '../displays/floating-dashboards';
import { courseDistancesAt } from '../panels/course-distances';
import { setupMapWindow } from '../displays/map-window';
import { createMapWindowOpener } from '../displays/map-window-open';
import { setupMonitorMode } from '../displays/monitor-mode';
import { getCourseManager } from '../core/course-store';
import { raceExporter } from '../export/race-exporter';
import { pageStandingsExports } from '../export/standings';
import { installReportImport } from '../import/report-import';
import { installSessionImport } from '../import/session-import';
import { DatabaseService } from '../library/database-service';
import { installRaceLibrary } from '../library/race-library';
import { installBoatSpotlight, type SpotlightService } from '../panels/boat-spotlight';
import { FLEET_RENDER_INTERVAL_MS, installFleetPanel } from '../panels/fleet-panel';
import { LIVE_RENDER_INTERVAL_MS, installLiveStreamPanel } from '../panels/live-stream-panel';
import { whenIdle } from '../ui/off-tick';
import { publishDebugFunctions } from '../playback/debug-helpers';
import { AnalysisService } from '../start/analysis-service';
import { installStartAnalysis } from '../start/start-module';
import { courseSettled, localWindAt } from '../wind/wind-derivation';
import { installWindArrow } from '../wind/wind-dial';
import { updateCourseBadge } from './course-badge';
import { installSidebarGroups } from './sidebar-groups';
import type { Destroyable, PageContext } from './page-context';

/** One optional module: installed inside its own guard, so its failure leaves the page working without it. */
export interface OptionalModule {
  name: string;
  /** The console's error text when the installer throws. */
  failure: string;
  install: ((page: PageContext) => void) | null;
}

/** The page's local storage, or null where it is refused. */
function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch (err) {
    warnOnce('page-modules.storage', 'Page: local storage is refused, the panels remember nothing', err);
    return null;
  }
}

/** `__openMapWindow`: opens the map-only window beside this one and keeps it in step. */
function publishMapWindowOpener(page: PageContext): void {
  const w = page.global as unknown as Window;
  const opener = createMapWindowOpener({
    host: () => (inHost() ? hostWindow : null),
    open: (url, target) => w.open(url, target),
    pageUrl: () => `${w.location.origin}${w.location.pathname}`,
    store: page.store as never,
    streamService: page.streamService,
    openChannel: (name) => new BroadcastChannel(name),
    now: () => Date.now(),
  });
  page.global.__openMapWindow = opener.openMapWindow;
}

/** The optional modules in installation order. The sidebar groups come last: they wrap the panels the others add. */
export const OPTIONAL_MODULES: readonly OptionalModule[] = [
  {
    name: 'installReportImport',
    failure: 'Report import module failed to init:',
    install: (page) =>
      void installReportImport({
        store: page.store,
        streamService: page.streamService,
        getCourseManager,
        document: page.document,
        host: page.host,
        alert: page.alert,
      }),
  },
  {
    name: 'installWindArrow',
    failure: 'Wind arrow module failed to init:',
    install: (page) => void installWindArrow({ store: page.store, streamService: page.streamService, document: page.document }),
  },
  {
    name: 'installSessionImport',
    failure: 'Session import module failed to init:',
    install: (page) =>
      installSessionImport({
        streamService: page.streamService,
        store: page.store,
        host: page.host(),
        document: page.document,
        alert: page.alert,
      }),
  },
  {
    name: 'installBoatSpotlight',
    failure: 'Boat Spotlight module failed to init:',
    install: (page) => {
      installBoatSpotlight({
        store: page.store,
        document: page.document,
        service: () => page.streamService as SpotlightService,
      });
    },
  },
  {
    name: 'installFullscreenLeaderboard',
    failure: 'Fullscreen leaderboard module failed to init:',
    install: (page) =>
      installFullscreenLeaderboard({
        document: page.document,
        store: page.store,
        streamService: page.streamService,
        localWindAt: (dw, lat, lon, ts) => localWindAt(dw, lat, lon, ts),
        courseSettled: (track, ts) => courseSettled(track as Parameters<typeof courseSettled>[0], ts),
        storage: pageStorage,
        global: page.global,
      }),
  },
  {
    name: 'installStartAnalysisViews',
    failure: 'Start analysis module failed to init:',
    install: (page) =>
      void installStartAnalysis({
        store: page.store,
        streamService: page.streamService,
        document: page.document,
        global: page.global,
        save: (file, name) => raceExporter.triggerDownload(file, name),
        alert: page.alert,
      }),
  },
  { name: 'installSidebarGroups', failure: 'Sidebar panels module failed to init:', install: () => installSidebarGroups() },
];

/** The buttons the window modes use. */
export interface WindowModeButtons {
  floatWindows: HTMLElement | null;
  dualMonitor: HTMLElement | null;
  mergeWindows: HTMLElement | null;
}

/** The other modules the start-up builds or installs, unguarded, in their places of the sequence. */
export interface PageModules {
  /** The debug entry points on the page's global object. */
  publishDebugFunctions: ((global: Record<string, unknown>, currentEventId: () => string | null) => void) | null;
  createAnalysisService: (() => Destroyable) | null;
  /** The local-files browser, given the playback service. */
  createDatabaseService: ((page: PageContext) => Destroyable) | null;
  /** The live stream panel on `live-stream-container`. */
  createLiveStreamPanel: ((page: PageContext) => unknown) | null;
  /** The fleet panel on `device-panel-container`. */
  createFleetPanel: ((page: PageContext) => unknown) | null;
  /** The race library, loading through the header's `onLoad`. */
  installRaceLibrary: ((page: PageContext, onLoad: PageContext['onLoad']) => void) | null;
  /** The map-only window (query "view=map"). */
  setupMapWindow: ((page: PageContext, buttons: WindowModeButtons) => void) | null;
  /** The monitor mode of the main window. */
  setupMonitorMode: ((page: PageContext, buttons: WindowModeButtons) => void) | null;
  /** Redraws the course verification badge. */
  refreshCourseBadge: ((page: PageContext) => void) | null;
}

export const PAGE_MODULES: PageModules = {
  publishDebugFunctions: (g, currentEventId) => publishDebugFunctions(g, { store, getCourseManager, currentEventId }),
  createAnalysisService: () => new AnalysisService(store),
  createDatabaseService: (page) => new DatabaseService(page.streamService, { document: page.document }),
  createLiveStreamPanel: (page) =>
    installLiveStreamPanel({
      store: page.store,
      streamService: page.streamService,
      document: page.document,
      window: page.global as unknown as Window,
      alert: page.alert,
      exports: raceExporter,
      defer: whenIdle(LIVE_RENDER_INTERVAL_MS),
    }),
  createFleetPanel: (page) =>
    installFleetPanel({
      store: page.store,
      streamService: page.streamService,
      document: page.document,
      alert: page.alert,
      standingsExports: pageStandingsExports(() => page.streamService),
      overrideService: () => page.streamService,
      defer: whenIdle(FLEET_RENDER_INTERVAL_MS),
    }),
  installRaceLibrary: (page, onLoad) =>
    void installRaceLibrary({ onLoad, document: page.document, openLink: () => (inHost() ? hostOpener.openUrl : null) }),
  setupMapWindow: (page, buttons) =>
    void setupMapWindow(
      {
        document: page.document,
        store: page.store,
        streamService: page.streamService,
        loadEvent: (eventId, division) => page.loadEvent(eventId, division),
        getCourseManager: (eventId) => getCourseManager(eventId),
        createDashboards: (id) =>
          new FloatingDashboards(id, {
            store: page.store,
            document: page.document,
            storage: pageStorage,
            playhead: () => page.streamService.currentTs,
            courseDistances: (fleet, frozen) => courseDistancesAt(fleet, frozen),
          }),
        openChannel: (name) => new BroadcastChannel(name),
        setHostTitle: (title) => page.host()?.setTitle(title),
        closeWindow: () => (inHost() ? void hostWindow.close().catch((err: unknown) => warnOnce('page-modules.close', 'Map window: the host refused to close the window', err)) : (page.global as unknown as Window).close()),
        resizeMap: () => page.mapPanel?.map?.resize(),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        appTitle: page.appTitle,
        query: String((page.global as unknown as Window).location?.search ?? ''),
      },
      buttons,
    ),
  setupMonitorMode: (page, buttons) => {
    publishMapWindowOpener(page);
    if (!buttons.dualMonitor) return;
    setupMonitorMode(
      {
        document: page.document,
        window: page.global as unknown as Window,
        store: page.store as never,
        streamService: page.streamService,
        host: () =>
          inHost()
            ? { isFullscreen: hostWindow.isFullscreen, setFullscreen: hostWindow.setFullscreen, onResized: (cb) => hostWindow.onResized(cb) }
            : null,
        resizeMap: () => page.mapPanel?.map?.resize(),
        storage: pageStorage,
        global: page.global,
        setTimeout: (fn, ms) => setTimeout(fn, ms),
      },
      buttons.dualMonitor,
    );
  },
  refreshCourseBadge: (page) => updateCourseBadge({ store: page.store, document: page.document }),
};
