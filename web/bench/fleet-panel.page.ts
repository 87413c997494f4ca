// Page side of the fleet panel benchmark: a panel on a fleet of 100 boats and 10 marks that moves a little at every
// render, as the race clock moves it. Bundled and run in Chromium by fleet-panel.bench.ts.
import { fleetEntry, quietStore } from '../playback/test-harness';
import type { Fleet, FleetEntry } from '../core/race-records';
import { FleetPanel } from '../panels/fleet-panel';

const T = 1_760_000_000_000;

function entry(sail: string, sn: string, over: Partial<FleetEntry>): FleetEntry {
  return fleetEntry(sail, sn, {
    lon: 12.55, cog: 15, state: 'Racing', dtm: 800, progressMeters: 0, vmc: 5.2, vmg: 4.8, legVmg: 4.9, ...over,
  });
}

export function setupFleetBench(boats: number, marks: number): () => void {
  const fleet: Fleet = {};
  for (let i = 0; i < boats; i++) {
    fleet[`DEN ${i}`] = entry(`DEN ${i}`, String(1000 + i), { leg: 1 + (i % 3), dtm: 900 - i * 7, progressMeters: i * 31 });
  }
  for (let m = 0; m < marks; m++) fleet[`Mark ${m}`] = entry(`Mark ${m}`, String(900 + m), { isMark: true, leg: 0, markSource: 'schema' });

  document.body.innerHTML =
    '<aside class="sidebar" style="width: 525px; height: 860px;"><div id="device-panel-container" class="panel"></div></aside>';
  const store = quietStore();
  store.set('raceInfo', { gunTs: T - 600000, currentTs: T });
  let clock = 0;
  const service = { currentTs: T, toggleSelectBoat() {}, clearComparison() {} };
  // Always past the interval, so every fleet write renders at once.
  const timers = { now: () => (clock += 1000), setTimeout: () => 0, clearTimeout() {} };
  new FleetPanel('device-panel-container', { store, streamService: service, document, alert() {}, timers });
  store.set('fleet', fleet);

  let tick = 0;
  return () => {
    tick++;
    service.currentTs += 200;
    const next: Fleet = {};
    for (const label in fleet) {
      const e = fleet[label];
      if (!e.isMark) {
        const i = Number(e.sn) - 1000;
        e.dtm = Math.max(1, e.dtm - 2 - ((i * 7 + tick) % 5));
        e.sog = 5 + ((i + tick) % 20) / 10;
        e.progressMeters += 3 + ((i + tick) % 4);
      }
      next[label] = e;
    }
    store.set('fleet', next);
    // Layout and style as the browser would do before the next frame.
    void document.body.offsetHeight;
  };
}

(window as unknown as { setupFleetBench: typeof setupFleetBench }).setupFleetBench = setupFleetBench;
