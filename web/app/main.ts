// The page's entry: start-up runs from here.
import { loadEngine } from '../engine/load-browser';
import { MapPanel } from '../map/map-panel';

declare const __SELVANE_VERSION__: string;
export const APP_VERSION: string = __SELVANE_VERSION__;

async function start(): Promise<void> {
  try {
    new MapPanel('map-container');
  } catch (err) {
    console.error('The map panel could not start:', err);
  }
  await loadEngine();
  (window as unknown as { __engineReady: boolean }).__engineReady = true;
}

void start();
