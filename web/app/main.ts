// The page's entry: start-up runs from here.
import { loadEngine } from '../engine/load-browser';

declare const __SELVANE_VERSION__: string;
export const APP_VERSION: string = __SELVANE_VERSION__;

async function start(): Promise<void> {
  await loadEngine();
  (window as unknown as { __engineReady: boolean }).__engineReady = true;
}

void start();
