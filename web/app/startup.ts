// The page's start-up: failure alerts, the title, the services and panels, the one-shot fit, the header controls,
// the optional modules each in its own guard, the window mode, the course badge and the clean-up on unload. Runs
// once per page; nothing is fetched until the user loads an event.
import type { StateStore } from '../core/state-store';
import type { PlaybackStreamService } from '../playback/stream-service';
import type { MapPanel } from '../map/map-panel';
import { warnOnce } from '../core/log';
import { COURSE_BADGE_KEYS } from './course-badge';
import { armFleetFit } from './fleet-fit';
import { compactHeaderButtons } from './header-layout';
import { installFailureHandlers } from './failure-alerts';
import {
  createLoadEvent,
  createOnLoad,
  installClearCache,
  installLoadButton,
  installLoadingOverlay,
  installOpenFile,
} from './header-controls';
import type { OptionalModule, PageModules } from './page-modules';
import type { Destroyable, PageContext, PageGlobal, ShellHost } from './page-context';

/** The four steps that touch the header's markup, replaceable in tests. */
export interface HeaderInstallers {
  installLoadButton: typeof installLoadButton;
  installOpenFile: typeof installOpenFile;
  installClearCache: typeof installClearCache;
  installLoadingOverlay: typeof installLoadingOverlay;
}

export interface StartupDeps {
  global: PageGlobal;
  document: Document;
  store: StateStore;
  /** The product version, e.g. "4.9.0". */
  version: string;
  createStreamService: () => PlaybackStreamService;
  /** The map panel on `containerId`, drawing the playback service's race. */
  createMapPanel: (containerId: string, streamService: PageContext['streamService']) => MapPanel;
  modules: PageModules;
  optionalModules: readonly OptionalModule[];
  host: () => ShellHost | null;
  alert: (message: string) => void;
  now: () => number;
  /** The page's address query ("?view=map" in the map-only window). */
  query: () => string;
  header?: HeaderInstallers;
  console?: Pick<Console, 'log' | 'error'>;
}

export const PRODUCT_NAME = 'Selvane';

/** "Selvane v4.9" for version "4.9.0": the version without a trailing ".0". */
export function appTitleFor(version: string): string {
  return `${PRODUCT_NAME} v${version.replace(/\.0$/, '')}`;
}

const REAL_HEADER: HeaderInstallers = { installLoadButton, installOpenFile, installClearCache, installLoadingOverlay };

/** Destroys the services that exist, map first. */
export function cleanupServices(services: Record<string, Destroyable | null | undefined>, log: Pick<Console, 'log'> = console): void {
  for (const name of ['mapPanel', 'streamService', 'analysisService', 'databaseService']) {
    services[name]?.destroy?.();
  }
  log.log('🧹 All services destroyed');
}

export function bootstrap(deps: StartupDeps): PageContext {
  const { global: g, document: doc, store, modules } = deps;
  const log = deps.console ?? console;
  const header = deps.header ?? REAL_HEADER;

  // 1. Failure alerts, then the debug entry points.
  installFailureHandlers(g, { alert: deps.alert, now: deps.now });
  // The playback service is made in step 3; the debug entry points ask for it at each use.
  let eventOfService: () => string | null = () => null;
  modules.publishDebugFunctions?.(g, () => eventOfService());

  // 2. Title, here and on the host window; outside the host that call fails at once and is ignored.
  const appTitle = appTitleFor(deps.version);
  doc.title = appTitle;
  const heading = doc.getElementById('app-title') ?? doc.querySelector('h1');
  if (heading) heading.textContent = appTitle;
  try {
    void deps.host()?.setTitle(appTitle).catch((err: unknown) => warnOnce('startup.title', 'Start-up: the host refused the window title', err));
  } catch (err) {
    // Not inside the host.
    warnOnce('startup.title', 'Start-up: the host refused the window title', err);
  }

  // 3. Services and panels, unguarded: without them the page cannot work, and the error alert says why.
  const analysisService = modules.createAnalysisService?.() ?? null;
  const streamService = deps.createStreamService();
  eventOfService = () => streamService.currentEventId ?? null;
  const headerDeps = { document: doc, store, streamService, host: deps.host, alert: deps.alert };
  const loadEvent = createLoadEvent(streamService, headerDeps);
  const page: PageContext = {
    appTitle,
    store,
    streamService,
    analysisService,
    databaseService: null,
    mapPanel: null as unknown as MapPanel,
    loadEvent,
    onLoad: createOnLoad(headerDeps, loadEvent),
    document: doc,
    global: g,
    host: deps.host,
    alert: deps.alert,
  };
  page.databaseService = modules.createDatabaseService?.(page) ?? null;
  g.__raceServices = { PlaybackStreamService: streamService };
  g.playbackStream = streamService;
  modules.createLiveStreamPanel?.(page);
  modules.createFleetPanel?.(page);
  page.mapPanel = deps.createMapPanel('map-container', streamService);

  // 4. The one-shot fit; subscribed before the map's own drawing, so on a fleet update it runs first. Its view
  // stands: the map's own first jump to a boat would throw the course out of it again.
  armFleetFit(store, () => page.mapPanel.map, () => {
    page.mapPanel.isFirstCentering = false;
  });

  // 5. Load by link and the race library.
  header.installLoadButton(headerDeps, loadEvent);
  modules.installRaceLibrary?.(page, page.onLoad);

  // 6. Optional modules, each failing alone.
  for (const m of deps.optionalModules) {
    if (!m.install) continue;
    try {
      m.install(page);
    } catch (err) {
      log.error(m.failure, err);
    }
  }

  // 7–8. The link field starts empty; the other header controls and the overlay.
  const link = doc.getElementById('vakaros-url-input') as HTMLInputElement | null;
  if (link) link.value = '';
  header.installClearCache(headerDeps);
  header.installOpenFile(headerDeps);
  header.installLoadingOverlay(headerDeps);
  compactHeaderButtons(doc);
  log.log('Selvane V2 Bootstrapped Successfully');

  // 9. Window mode.
  const buttons = {
    floatWindows: doc.getElementById('float-windows-btn'),
    dualMonitor: doc.getElementById('dual-monitor-btn'),
    mergeWindows: doc.getElementById('merge-windows-btn'),
  };
  if (deps.query().includes('view=map')) modules.setupMapWindow?.(page, buttons);
  else modules.setupMonitorMode?.(page, buttons);

  // 10. Course badge.
  const refreshBadge = modules.refreshCourseBadge;
  if (refreshBadge) {
    for (const key of COURSE_BADGE_KEYS) store.subscribe(key, () => refreshBadge(page));
  }

  // 11. The services for the clean-up on unload.
  const services = {
    streamService,
    analysisService: analysisService ?? undefined,
    databaseService: page.databaseService ?? undefined,
    mapPanel: page.mapPanel,
  };
  g.__services = services;
  const cleanup = () => cleanupServices((g.__services ?? {}) as Record<string, Destroyable | undefined>, log);
  g.__cleanup = cleanup;
  g.addEventListener('beforeunload', cleanup);
  log.log('🧹 Cleanup orchestration registered');
  return page;
}
