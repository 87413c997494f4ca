// The page's entry: begins loading the engine and runs the start-up at once, so that the page is drawn while the
// engine compiles; the controls that need the engine wait for its start to end.
import { store } from '../core/state-store';
import { startEngine } from '../engine/engine';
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

function start(): void {
  const engine = startEngine(() => loadEngine()).then(
    () => true,
    (err: unknown) => {
      // The page works on without it, so that the user sees the alert; loads will fail until a reload.
      console.error('The analysis engine could not be loaded:', err);
      window.alert(`The analysis engine could not be loaded: ${err instanceof Error ? err.message : String(err)}`);
      return false;
    },
  );
  bootstrap({
    global: page,
    document,
    store,
    version: APP_VERSION,
    createStreamService: () => createPlaybackStreamService(),
    createMapPanel: (id) => new MapPanel(id, {}, { ...mapToolHooks(), ...boatHooks() }),
    modules: PAGE_MODULES,
    optionalModules: OPTIONAL_MODULES,
    host: shellHost,
    alert: (message) => window.alert(message),
    now: () => performance.now(),
    query: () => location.search,
  });
  void engine.then((loaded) => {
    page.__engineReady = loaded;
  });
}

start();
