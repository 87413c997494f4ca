#!/usr/bin/env node
// The stand-ins for the host's main-road test, on free loopback ports: the telemetry service serving the generated
// demo event and the imagery tiles. Prints both addresses as one JSON line once the demo answers, then runs until
// it is sent SIGTERM. The generator binary comes from SELVANE_REGATTA_GEN.
import { startTelemetryStandin } from '../../tools/telemetry-standin/standin.mjs';
import { startTileStandin } from '../../tools/tile-standin/tiles.mjs';

const telemetry = await startTelemetryStandin({ events: { demo: { generate: { preset: 'demo', seed: 1, eventId: 'demo' } } } });
const tiles = await startTileStandin();
const summary = await fetch(`${telemetry.url}/telemetry/racing-summary/demo`);
if (!summary.ok) throw new Error(`the demo event did not answer: ${summary.status}`);
console.log(JSON.stringify({ telemetry: telemetry.url, tiles: tiles.url }));
const stop = async () => {
  await Promise.all([telemetry.close(), tiles.close()]);
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
