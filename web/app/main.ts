// The page's entry: begins loading the engine, and runs the start-up once the page's frame is on screen, without
// waiting for the engine; the controls that need the engine wait for its start to end.
import { store } from '../core/state-store';
import { startEngine } from '../engine/engine';
import { loadEngine } from '../engine/load-browser';
import { boatHooks } from '../map/boat-hooks';
import { MapPanel } from '../map/map-panel';
import { mapToolHooks } from '../map/map-tools';
import { createPlaybackStreamService } from '../playback/page-service';
import { shellHost } from './host-services';
import { OPTIONAL_MODULES, PAGE_MODULES } from './page-modules';
import type { PageGlobal } from './page-context';
import { bootstrap } from './startup';

declare const __SELVANE_VERSION__: string;
export const APP_VERSION: string = __SELVANE_VERSION__;

const page = window as unknown as PageGlobal & { __engineReady?: boolean };

/**
 * Runs `run` once the parsed page has been drawn, so that the window shows the page's frame while the start-up
 * builds the rest; a page that is not drawn (a hidden window gets no frames) starts after a short wait instead.
 */
function afterFirstFrame(run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 250);
}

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
  afterFirstFrame(() => {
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
    void engine.then((loaded) => {
      page.__engineReady = loaded;
    });
  });
}

start();
