// The page's entry: loads the engine, then runs the start-up once.
import { store } from '../core/state-store';
import { loadEngine } from '../engine/load-browser';
import { boatHooks } from '../map/boat-hooks';
import { MapPanel } from '../map/map-panel';
import { mapToolHooks } from '../map/map-tools';
import { createPlaybackStreamService } from '../playback/page-service';
import { shellHost } from './host-services';
import { OPTIONAL_MODULES, PAGE_MODULES } from './page-modules';
import { bootstrap, type PageGlobal } from './startup';

declare const __SELVANE_VERSION__: string;
export const APP_VERSION: string = __SELVANE_VERSION__;

const page = window as unknown as PageGlobal & { __engineReady?: boolean };

async function start(): Promise<void> {
  try {
    await loadEngine();
  } catch (err) {
    // The page still starts, so that the user sees the header and the alert; loads will fail until a reload.
    console.error('The analysis engine could not be loaded:', err);
    window.alert(`The analysis engine could not be loaded: ${err instanceof Error ? err.message : String(err)}`);
  }
  bootstrap({
    global: page,
    document,
    store,
    version: APP_VERSION,
    createStreamService: () => createPlaybackStreamService(),
    createMapPanel: (id, streamService) => new MapPanel(id, { playback: () => streamService }, { ...mapToolHooks(), ...boatHooks() }),
    modules: PAGE_MODULES,
    optionalModules: OPTIONAL_MODULES,
    host: shellHost,
    alert: (message) => window.alert(message),
    now: () => performance.now(),
    query: () => location.search,
  });
  page.__engineReady = true;
}

void start();
