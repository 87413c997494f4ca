#!/usr/bin/env node
// Builds the page into dist/: one self-contained index.html (script and style inline, map library style first,
// the three typefaces inline), the engine's .wasm, the fleet course engine's, the telemetry page readers' and the
// race builder's worker scripts and the two SVG pictures beside it.
import * as esbuild from 'esbuild';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(process.env.SELVANE_DIST || join(root, 'dist'));
const wasmDir = resolve(process.env.SELVANE_WASM_DIR || join(root, 'build-wasm/engine/wasm'));
const version = readFileSync(join(root, 'VERSION'), 'utf8').trim();
const fontFaces = [
  ['Outfit', 'outfit', [400, 600, 800, 900]],
  ['Oswald', 'oswald', [500, 700]],
  ['JetBrains Mono', 'jetbrains-mono', [500, 700]],
];
const ranges = {
  latin: 'U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD',
  'latin-ext': 'U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF',
};

function fontsCss() {
  let css = '';
  for (const [family, pkg, weights] of fontFaces) {
    for (const w of weights) {
      for (const [subset, range] of Object.entries(ranges)) {
        const file = join(root, 'node_modules/@fontsource', pkg, 'files', `${pkg}-${subset}-${w}-normal.woff2`);
        const data = readFileSync(file).toString('base64');
        css += `@font-face{font-family:'${family}';font-style:normal;font-display:swap;font-weight:${w};` +
          `src:url(data:font/woff2;base64,${data}) format('woff2');unicode-range:${range}}\n`;
      }
    }
  }
  return css;
}

// Page settings fixed at build time (the imagery tile origin); the page reads window.__SELVANE_SETTINGS__.
function settingsScript() {
  const imageryOrigin = process.env.SELVANE_IMAGERY_ORIGIN;
  if (!imageryOrigin) return '';
  return `<script>window.__SELVANE_SETTINGS__=Object.assign({imageryOrigin:${JSON.stringify(imageryOrigin)}},window.__SELVANE_SETTINGS__)</script>`;
}

// The report workbook's reader: a worker script of its own beside the page, so a large workbook does not hold it up.
function buildReportWorker() {
  return esbuild.build({
    entryPoints: [join(root, 'web/import/report-worker.ts')],
    bundle: true,
    outfile: join(out, 'report-worker.js'),
    format: 'iife',
    target: 'es2022',
    minify: true,
    legalComments: 'none',
    logLevel: 'warning',
  });
}

async function main() {
  mkdirSync(out, { recursive: true });
  const glue = join(wasmDir, 'selvane_engine.js');
  if (!existsSync(glue)) throw new Error(`missing ${glue}: build the WebAssembly engine first (make wasm)`);
  // Both scripts bundle the engine's glue; its Node-only branches stay unresolved.
  const bundleOf = (entry, format) => ({
    entryPoints: [join(root, entry)],
    bundle: true,
    write: false,
    format,
    target: 'es2022',
    minify: true,
    legalComments: 'none',
    alias: { '@selvane/engine-glue': glue },
    external: ['fs', 'path', 'crypto'],
    logLevel: 'warning',
  });
  const js = await esbuild.build({
    ...bundleOf('web/app/main.ts', 'esm'),
    define: {
      __SELVANE_VERSION__: JSON.stringify(version),
      // The telemetry service's origin; empty means the local stand-in.
      __SELVANE_TELEMETRY_BASE_URL__: JSON.stringify(process.env.SELVANE_TELEMETRY_BASE_URL || ''),
      // The race library's feed host; empty means the local stand-in.
      __SELVANE_LIBRARY_BASE_URL__: JSON.stringify(process.env.SELVANE_LIBRARY_BASE_URL || ''),
    },
  });
  // The worker is a classic script loaded by its path beside the page (same origin under the host's scheme too);
  // it fetches the same .wasm for its own copy of the engine.
  const worker = await esbuild.build(bundleOf('web/engine/fleet-course-worker.ts', 'iife'));
  // The readers of a download's telemetry pages, each with its copy of the engine from the same .wasm.
  const pageReader = await esbuild.build(bundleOf('web/core/telemetry-page-worker.ts', 'iife'));
  // The builder of a download's race off the page's thread, with its own copy of the engine.
  const raceBuilder = await esbuild.build(bundleOf('web/playback/race-build-worker.ts', 'iife'));
  const css = await esbuild.build({
    entryPoints: [join(root, 'web/app/style.css')],
    bundle: true,
    write: false,
    minify: true,
    logLevel: 'warning',
  });
  const mapCss = readFileSync(join(root, 'node_modules/maplibre-gl/dist/maplibre-gl.css'), 'utf8');
  const template = readFileSync(join(root, 'web/app/index.html'), 'utf8');
  // The script is an inline module, so "</script" inside it must not end the element.
  const script = js.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
  const style = `${mapCss}\n${fontsCss()}${css.outputFiles[0].text}`.replace(/<\/style/gi, '<\\/style');
  const html = template
    .replace('<!--STYLE-->', () => `<style>${style}</style>`)
    .replace('<!--SCRIPT-->', () => `${settingsScript()}<script type="module">${script}</script>`);
  writeFileSync(join(out, 'index.html'), html);
  await buildReportWorker();
  copyFileSync(join(wasmDir, 'selvane_engine.wasm'), join(out, 'selvane_engine.wasm'));
  writeFileSync(join(out, 'fleet-engine-worker.js'), worker.outputFiles[0].text);
  writeFileSync(join(out, 'telemetry-page-worker.js'), pageReader.outputFiles[0].text);
  writeFileSync(join(out, 'race-build-worker.js'), raceBuilder.outputFiles[0].text);
  // Pictures shipped beside the page for the host's asset table; the page itself links neither.
  for (const f of ['favicon.svg', 'icons.svg']) copyFileSync(join(root, 'web/app', f), join(out, f));
  console.log(`dist: index.html ${(html.length / 1024).toFixed(0)} KiB, engine ${(readFileSync(join(out, 'selvane_engine.wasm')).length / 1024).toFixed(0)} KiB, engine worker ${(worker.outputFiles[0].text.length / 1024).toFixed(0)} KiB`);
}

main().catch((e) => {
  console.error(e.message || e);
  process.exit(1);
});
