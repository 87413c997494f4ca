#!/usr/bin/env node
// The tile stand-in from the command line: node tools/tile-standin/cli.mjs [--port 8788] [--exit-with PID]
import { startTileStandin, TILE_PATH } from './tiles.mjs';

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : 0;
};
const standin = await startTileStandin({ port: arg('--port') || 8788 });
console.log(`tile stand-in on ${standin.url}${TILE_PATH}{z}/{y}/{x}`);
const stop = () => standin.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
const exitWith = arg('--exit-with');
if (exitWith) {
  setInterval(() => {
    try {
      process.kill(exitWith, 0);
    } catch {
      stop();
    }
  }, 1000);
}
