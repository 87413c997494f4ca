#!/usr/bin/env node
// The screenshot check of the host: what WebKitGTK really paints, read from the X window's pixels rather than from
// computed styles. Runs the test host on the demo race at 1440 x 900 and 1280 x 720, once with the imagery of the
// tile stand-in and once with an imagery server that refuses every connection, and checks each capture: the header
// in one row with a link field of at least 360 px, no control cut off or covered, every control's text readable
// against its own background (contrast sampled from the pixels), and the boats drawn on the map; without imagery
// also the notice that says so. Needs an X display (smoke.sh runs it under Xvfb) and ImageMagick's import.
// Usage: screens.mjs BUILD_DIR. Captures go to BUILD_DIR/host-smoke/screens-*.png.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startTelemetryStandin } from '../../tools/telemetry-standin/standin.mjs';
import { startTileStandin } from '../../tools/tile-standin/tiles.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] || 'build');
const out = join(build, 'host-smoke');
mkdirSync(out, { recursive: true });
if (!process.env.DISPLAY) throw new Error('screens: no X display (run it under xvfb-run, as smoke.sh does)');

/** Lowest contrast of a control's text against its own background, as sampled. */
const MIN_CONTRAST = 3;
const MIN_LINK_PX = 360;
const MIN_LINK_SMALL_PX = 240;
/** The tallest header that is still one row of controls (px). */
const ONE_ROW_PX = 80;

const luminance = ([r, g, b]) => {
  const f = (v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

/** The window as X shows it: RGB pixels read from a PPM capture. */
function capture(win, png) {
  execFileSync('import', ['-window', win, png]);
  const ppm = execFileSync('import', ['-window', win, '-depth', '8', 'ppm:-'], { maxBuffer: 64 << 20 });
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
  if (!head) throw new Error('screens: import gave no 8-bit PPM');
  const [w, h] = [+head[1], +head[2]];
  const data = ppm.subarray(head[0].length);
  return { w, h, at: (x, y) => { const i = (Math.round(y) * w + Math.round(x)) * 3; return [data[i], data[i + 1], data[i + 2]]; } };
}

/** The colours of a rectangle: the most common one (its background) and the one that stands out most from it. */
function sample(img, r, off) {
  const counts = new Map();
  const px = [];
  for (let y = Math.ceil(r.top + 2); y < r.bottom - 2; y++) {
    for (let x = Math.ceil(r.left + 2); x < r.right - 2; x++) {
      const c = img.at(x + off.x, y + off.y);
      px.push(c);
      const k = c.map((v) => v >> 3).join(',');
      counts.set(k, (counts.get(k) ?? 0) + 1);
    }
  }
  if (!px.length) return null;
  const top = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map((v) => (+v << 3) + 4);
  let best = 1;
  for (const c of px) best = Math.max(best, contrast(c, top));
  return { background: top, contrast: best };
}

function check(shot, img, imagery) {
  const faults = [];
  const [vw, vh] = shot.viewport;
  const off = { x: img.w - vw, y: img.h - vh };
  if (off.x < 0 || off.y < 0) faults.push(`the capture ${img.w}x${img.h} is smaller than the page ${vw}x${vh}`);
  // One row: the controls side by side, the product name and the event's title stacked beside them.
  const tops = shot.controls.filter((c) => c.inRow).map((c) => c.rect.top);
  const height = shot.header.bottom - shot.header.top;
  if (height > ONE_ROW_PX || Math.max(...tops) - Math.min(...tops) > 12) faults.push(`the header is not one row (${Math.round(height)} px tall)`);
  // A whole link at the configured width; in a smaller window the field may give up width, not disappear.
  const link = shot.link.right - shot.link.left;
  if (link < (vw >= 1440 ? MIN_LINK_PX : MIN_LINK_SMALL_PX)) faults.push(`the link field is ${Math.round(link)} px wide`);
  for (const c of shot.controls) {
    const r = c.rect;
    if (c.clipped) faults.push(`"${c.text}" (${c.id}) is cut off`);
    if (r.left < -1 || r.top < -1 || r.right > vw + 1 || r.bottom > vh + 1) faults.push(`"${c.text}" (${c.id}) lies outside the window`);
    if (r.right - r.left < 8 || !c.text) continue;
    const s = sample(img, r, off);
    if (!s || s.contrast < MIN_CONTRAST) faults.push(`"${c.text}" (${c.id}) reads at ${s ? s.contrast.toFixed(2) : 'no'}:1 on rgb(${s?.background})`);
  }
  for (let i = 0; i < shot.controls.length; i++) {
    for (let j = i + 1; j < shot.controls.length; j++) {
      const a = shot.controls[i].rect, b = shot.controls[j].rect;
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left), h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) faults.push(`"${shot.controls[i].text}" and "${shot.controls[j].text}" overlap`);
    }
  }
  // A boat is drawn where a pixel near its position stands out from the map around it.
  const drawn = shot.boats.filter((b) => {
    const s = sample(img, { left: b.x - 9, top: b.y - 9, right: b.x + 9, bottom: b.y + 9 }, off);
    return s && s.contrast >= MIN_CONTRAST;
  });
  if (shot.boats.length < 3) faults.push(`only ${shot.boats.length} boats lie in the map's view`);
  else if (drawn.length < shot.boats.length * 0.8) faults.push(`${drawn.length} of ${shot.boats.length} boats in view are drawn`);
  if (!imagery) {
    if (!shot.notice || !/Satellite imagery unavailable/.test(shot.notice.text)) faults.push('no notice that the imagery is unavailable');
    else {
      const s = sample(img, shot.notice.rect, off);
      if (!s || s.contrast < MIN_CONTRAST) faults.push(`the imagery notice reads at ${s ? s.contrast.toFixed(2) : 'no'}:1`);
    }
  }
  return { faults, boats: `${drawn.length}/${shot.boats.length}` };
}

const findWindow = () => {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  for (const line of tree.split('\n').filter((l) => l.includes('"Selvane v4.9"'))) {
    const id = line.trim().split(/\s+/)[0];
    if (execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }).includes('IsViewable')) return id;
  }
  return null;
};

async function run(name, imageryOrigin, telemetry) {
  const results = [];
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (req.method === 'OPTIONS') return void res.writeHead(204, { 'Access-Control-Allow-Headers': '*' }).end();
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      try {
        const shot = JSON.parse(body);
        const win = findWindow();
        if (!win) throw new Error('no window titled "Selvane v4.9"');
        const png = join(out, `screens-${shot.name}.png`);
        const img = capture(win, png);
        const r = { name: shot.name, png, camera: shot.camera, ...check(shot, img, !!imageryOrigin.ok) };
        results.push(r);
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(r));
      } catch (e) {
        res.writeHead(500).end(String(e));
      }
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const shots = `http://127.0.0.1:${server.address().port}`;
  const init = join(out, `screens-${name}-init.js`);
  writeFileSync(init, `const STANDINS = ${JSON.stringify({ telemetry, tiles: imageryOrigin.url })};\n${readFileSync(join(here, 'standins-init.js'), 'utf8')}`);
  const driver = join(out, `screens-${name}-driver.js`);
  const test = { name, shots, link: 'http://127.0.0.1:8787/watch/demo/J%2F70%20Open', loadMs: 150000, sizes: [[1440, 900], [1280, 720]] };
  writeFileSync(driver, `const TEST = ${JSON.stringify(test)};\n${readFileSync(join(here, 'page-prelude.js'), 'utf8')}\n${readFileSync(join(here, 'screens-driver.js'), 'utf8')}`);
  const host = spawn('timeout', ['240', join(build, 'host/selvane_hosttest'), '--init', init, '--driver', driver, '--out', out], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '', stderr = '';
  host.stdout.on('data', (d) => (stdout += d));
  host.stderr.on('data', (d) => (stderr += d));
  const status = await new Promise((ok) => host.on('close', ok));
  server.close();
  writeFileSync(join(out, `screens-${name}.err`), stderr);
  const line = stdout.split('\n').find((l) => l.startsWith('REPORT '));
  const report = line ? JSON.parse(line.slice(7)) : { errors: [`the test host ended with status ${status} and no report`] };
  return { name, status, results, report };
}

const telemetry = await startTelemetryStandin({ events: { demo: { generate: { preset: 'demo', seed: 1, eventId: 'demo' } } } });
const tiles = await startTileStandin();
// A port nothing listens on: every tile is refused, as at a venue without internet.
const closed = createServer();
await new Promise((ok) => closed.listen(0, '127.0.0.1', ok));
const refused = `http://127.0.0.1:${closed.address().port}`;
await new Promise((ok) => closed.close(ok));

let bad = 0;
try {
  for (const [name, imagery] of [['imagery', { url: tiles.url, ok: true }], ['offline', { url: refused, ok: false }]]) {
    const r = await run(name, imagery, telemetry.url);
    for (const e of r.report.errors ?? []) (bad++, console.error(`screens ${name}: ${e}`));
    if (r.results.length !== 2) (bad++, console.error(`screens ${name}: ${r.results.length} of 2 captures taken`));
    for (const s of r.results) {
      console.log(`screens ${s.name}: boats drawn ${s.boats}, ${s.faults.length ? 'FAULTS' : 'clean'}, ${s.png} ${JSON.stringify(s.camera)}`);
      for (const f of s.faults) (bad++, console.error(`  ${f}`));
    }
    const c = r.report.camera ?? {};
    if (!c.leader?.inView) (bad++, console.error(`screens ${name}: a milestone did not bring the leader into view: ${JSON.stringify(c.leader)}`));
    if (!c.selected?.inView) (bad++, console.error(`screens ${name}: the selected boat's zoom did not bring it into view: ${JSON.stringify(c.selected)}`));
    if (!c.leaderLines || c.leaderLines[0] === c.leaderLines[1]) (bad++, console.error(`screens ${name}: "Leader" did not switch the leader lines: ${JSON.stringify(c.leaderLines)}`));
  }
} finally {
  await Promise.all([telemetry.close(), tiles.close()]);
}
process.exit(bad ? 1 : 0);
