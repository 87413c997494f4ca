// One measurement of the export benchmark in a process of its own, so that its peak memory is its own: writes the
// indented race file of a generated regatta (preset from argv[2]) with the engine ("engine") or with JSON.stringify
// ("stringify"), or writes it either way and reads it back ("reload": parseRaceFile and loadFromJSON;
// "stringify-reload": TextDecoder, JSON.parse and loadFromJSON), or writes the analysis file ("ai") or the start-window
// file ("startwindow") of the regatta's first start.
// Prints one JSON line: bytes, the write and read times (ms), the peak resident memory above the loaded race (MB), and
// for a read, the peak above the moment the file's bytes were in hand (MB).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { generateEvent } from '../../tools/telemetry-standin/standin.mjs';
import { loadEngineNode } from '../engine/load-node';
import { quietStore } from '../playback/test-harness';
import { harness } from '../playback/test-harness';
import { createTrackTable, type BoatTrack, type TelemetryRow } from '../core/race-records';
import { RaceExporter } from '../export/race-exporter';
import { parseRaceFile } from '../core/read-race-file';

const [preset, variant] = [process.argv[2] ?? 'M', process.argv[3] ?? 'engine'];
await loadEngineNode();
const dir = generateEvent({ preset: preset as 'M' | 'L' });
const fields = JSON.parse(readFileSync(join(dir, 'fields.json'), 'utf8')) as string[];
const rows: TelemetryRow[] = [];
const text = readFileSync(join(dir, 'rows.ndjson'), 'utf8');
for (let at = 0; at < text.length; ) {
  const nl = text.indexOf('\n', at);
  const end = nl < 0 ? text.length : nl;
  if (end > at) rows.push(JSON.parse(text.slice(at, end)) as TelemetryRow);
  at = end + 1;
}
const col = (n: string): number => fields.indexOf(n);
const [cTs, cSn, cSail, cLat, cLon, cHead, cSog, cPitch, cRoll, cStage] =
  ['ts', 'sn', 'sail_number', 'latitude', 'longitude', 'heading', 'sog', 'pitch', 'roll', 'race_stage'].map(col);
const tracks = createTrackTable();
for (const r of rows) {
  const id = String(r[cSn]);
  const lat = Number(r[cLat]);
  const lon = Number(r[cLon]);
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) continue;
  let t: BoatTrack | undefined = tracks[id];
  if (!t) {
    t = { sailNum: String(r[cSail]), color: '#3b82f6', isMark: false, isRC: false, semanticRole: 'competitor',
      markSource: null, currentWpIdx: 0, waypoints: [] };
    tracks[id] = t;
  }
  t.waypoints.push({ ts: r[cTs] as number, lat, lon, cog: Number(r[cHead]) || 0, sog: Number(r[cSog]) || 0,
    heel: r[cRoll] as number, trim: r[cPitch] as number, state: String(r[cStage] || 'Unknown'), status: null, leg: 1 });
}
const h = harness();
const store = quietStore();
store.set('eventId', 'bench');
store.set('division', 'J/70');
h.service.boatTracks = tracks;
h.service.fields = fields;
h.service.raceRowsCache.set(0, rows);
h.service.raceFieldsCache.set(0, fields);
let downloaded = 0;
const ex = new RaceExporter({
  store, host: { inHost: () => false } as never, downloads: { download: (b) => void (downloaded = b.size) }, alert() {},
  sleep: async () => {}, now: () => new Date(0), computeStartAnalysis: () => null,
});
if (variant === 'ai' || variant === 'startwindow') {
  const summary = JSON.parse(readFileSync(join(dir, 'summary.json'), 'utf8')) as { divisions: { races: { start: number }[] }[] };
  store.set('raceInfo', { gunTs: summary.divisions[0].races[0].start, currentTs: 0 });
  const roles: Record<string, [string, boolean, boolean]> = {
    'Race Committee': ['rc', false, true], 'Pin end': ['pin', true, false], 'Top Mark': ['top', true, false],
  };
  for (const id in tracks) {
    const r = roles[tracks[id].sailNum];
    if (r) [tracks[id].semanticRole, tracks[id].isMark, tracks[id].isRC] = r;
  }
}
const collect = (() => {
  setFlagsFromString('--expose-gc');
  return runInNewContext('gc') as () => void;
})();
collect();
const baseKb = process.resourceUsage().maxRSS;
const rssNowKb = process.memoryUsage().rss / 1024;
const t0 = performance.now();
let bytes = 0;
let writeMs: number | null = null;
let readMs: number | null = null;
let readPeakMb: number | null = null;
// The file's bytes are in hand: what the read adds from here is its own.
function readStarts(): number {
  collect();
  readStartKb = process.memoryUsage().rss / 1024;
  return performance.now();
}
let readStartKb = 0;
const readEnds = () => {
  readPeakMb = Math.round((process.resourceUsage().maxRSS - readStartKb) / 1024);
};
let error: string | null = null;
try {
  if (variant === 'ai' || variant === 'startwindow') {
    await (variant === 'ai' ? ex.exportForAI(h.service) : ex.exportStartWindow(h.service));
    bytes = downloaded;
  } else if (variant === 'stringify' || variant === 'stringify-reload') {
    const { file, root } = ex.raceFile(h.service, new Date(0));
    const encoded = new TextEncoder().encode(file.plainText(root));
    bytes = encoded.length;
    if (variant === 'stringify-reload') {
      writeMs = performance.now() - t0;
      const t1 = readStarts();
      const data = JSON.parse(new TextDecoder().decode(encoded));
      const back = harness();
      await back.service.loadFromJSON(data, null);
      back.service.stop();
      readMs = performance.now() - t1;
      readEnds();
    }
  } else {
    const out = ex.raceFileBytes(h.service, new Date(0))!.bytes;
    bytes = out.length;
    if (variant === 'reload') {
      writeMs = performance.now() - t0;
      const t1 = readStarts();
      const data = parseRaceFile(out);
      const back = harness();
      await back.service.loadFromJSON(data, null);
      back.service.stop();
      readMs = performance.now() - t1;
      readEnds();
    }
  }
} catch (err) {
  error = err instanceof Error ? `${err.name}: ${err.message}` : String(err);
}
const ms = performance.now() - t0;
const peakMb = (process.resourceUsage().maxRSS - Math.max(baseKb, rssNowKb)) / 1024;
console.log(JSON.stringify({ preset, variant, rows: rows.length, fixes: Object.values(tracks).reduce((n, t) => n + t.waypoints.length, 0),
  mb: +(bytes / 1048576).toFixed(1), ms: Math.round(ms),
  writeMs: writeMs === null ? Math.round(ms) : Math.round(writeMs), readMs: readMs === null ? null : Math.round(readMs), peakAboveRaceMb: Math.round(peakMb),
  readPeakMb, error }));
