#!/usr/bin/env node
// The telemetry stand-in from the command line:
//   node tools/telemetry-standin/cli.mjs [--port 8787] [--demo] [--event ID=DIR]... [--generate ID=PRESET[:SEED]]...
//        [--rate-limit N] [--problem N] [--not-json N] [--drop N] [--slow MS] [--only TEXT] [--log] [--exit-with PID]
// --demo serves the generated demo regatta as event "demo". It prints its address and runs until stopped, or until
// the process PID is gone (a script that execs into the app passes its own PID).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { exitWithProcess } from '../standin-kit/serve.mjs';
import { startTelemetryStandin } from './standin.mjs';

const args = process.argv.slice(2);
const events = {};
const switches = {};
let port = 8787;
let printLog = false;
let exitWith = 0;
const count = (v) => (v === 'always' ? Infinity : Number(v));
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  const v = () => {
    if (i + 1 >= args.length) throw new Error(`missing value after ${a}`);
    return args[++i];
  };
  if (a === '--port') port = Number(v());
  else if (a === '--demo') events.demo = { generate: { preset: 'demo', seed: 1, eventId: 'demo' } };
  else if (a === '--event') {
    const [id, dir] = v().split('=');
    events[id] = { dir };
  } else if (a === '--generate') {
    const [id, spec] = v().split('=');
    const [preset, seed] = spec.split(':');
    events[id] = { generate: { preset, seed: seed ? Number(seed) : 1, eventId: id } };
  } else if (a === '--rate-limit') switches.rateLimit = count(v());
  else if (a === '--problem') switches.problem = count(v());
  else if (a === '--not-json') switches.notJson = count(v());
  else if (a === '--drop') switches.drop = count(v());
  else if (a === '--slow') switches.slowMs = Number(v());
  else if (a === '--only') switches.only = v();
  else if (a === '--log') printLog = true;
  else if (a === '--help') {
    console.log(readFileSync(fileURLToPath(import.meta.url), 'utf8').split('\n').slice(1, 6).join('\n').replace(/^\/\/ ?/gm, ''));
    process.exit(0);
  }
  else if (a === '--exit-with') exitWith = Number(v());
  else {
    console.error(`telemetry-standin: unknown option ${a}`);
    process.exit(2);
  }
}

const standin = await startTelemetryStandin({ port, events, switches });
console.log(`telemetry stand-in on ${standin.url} serving ${Object.keys(events).join(', ') || 'no events'}`);
if (printLog) {
  let seen = 0;
  setInterval(() => {
    for (; seen < standin.log.length; seen++) {
      const e = standin.log[seen];
      console.log(`${new Date(e.time).toISOString()} ${e.status} ${e.outcome} ${e.path} ${new URLSearchParams(e.query)}`);
    }
  }, 250).unref();
}
exitWithProcess(standin, exitWith);
