#!/usr/bin/env node
// The tile stand-in from the command line: node tools/tile-standin/cli.mjs [--port 8788] [--exit-with PID]
import { exitWithProcess } from '../standin-kit/serve.mjs';
import { startTileStandin, TILE_PATH } from './tiles.mjs';

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : 0;
};
const standin = await startTileStandin({ port: arg('--port') || 8788 });
console.log(`tile stand-in on ${standin.url}${TILE_PATH}{z}/{y}/{x}`);
exitWithProcess(standin, arg('--exit-with'));
