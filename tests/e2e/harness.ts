// Shared harness for browser tests: serves dist/ on loopback and opens it in headless Chromium; `startApp` adds the
// telemetry and tile stand-ins for tests that drive the whole app, and `useApp` runs one for a whole test file.
import { createReadStream, existsSync, mkdirSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import type { Map as MapLibreMap } from 'maplibre-gl';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { startTelemetryStandin, type GenerateSpec, type Standin } from '../../tools/telemetry-standin/standin.mjs';
import { startTileStandin, type TileStandin } from '../../tools/tile-standin/tiles.mjs';
import { imagerySettingsScript, serveTiles } from './tiles';

export const DIST = resolve(__dirname, '../../dist');
/** Where the browser tests leave their screenshots. */
export const SHOTS = resolve(__dirname, '../../test-results');

/** The page's state store as the tests reach it. */
export interface PageStore {
  get(key: string): unknown;
  set(key: string, value: unknown): void;
}

/** What the page publishes on its window once it has started, as far as the tests read it. */
export type PageGlobal = Window & {
  __engineReady?: boolean;
  __services?: Record<string, unknown>;
  __builds?: number;
  __fsLeaderboard?: { show(): void };
  __mapPanel?: { map: MapLibreMap; isLoaded: boolean };
  playbackStream?: {
    loadAndStart(id: string, division: string): Promise<void>;
    loadRace(index: number): Promise<boolean>;
    seek(ts: number): void;
    stop(): void;
    toggleSelectBoat(id: string): void;
    currentTs: number;
    currentEventId: string | null;
    isLoaded: boolean;
    isPlaying: boolean;
    playbackSpeed: number;
    boatTracks: Record<string, { sailNum: string; isMark?: boolean; isRC?: boolean }>;
    deps: { store: PageStore };
  };
};

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
  '.css': 'text/css',
};

/** A static server over a folder, on an ephemeral port of 127.0.0.1. */
export async function serveFolder(folder = DIST): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(folder, path === '/' ? 'index.html' : path));
    if (!file.startsWith(folder) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(() => ok())) };
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
  '--enable-unsafe-swiftshader',
];

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

/** Opens a page (its imagery from `imageryOrigin` when given) and collects its console errors and uncaught exceptions
 * for the test to assert on. */
export async function openPage(browser: Browser, url: string,
  { viewport = { width: 1440, height: 900 }, imageryOrigin }: { viewport?: { width: number; height: number }; imageryOrigin?: string } = {}) {
  const context = await browser.newContext({ viewport });
  if (imageryOrigin) await context.addInitScript(imagerySettingsScript, imageryOrigin);
  const page: Page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console: ${m.text()}`);
  });
  await page.goto(url);
  return { page, context, errors };
}

export interface Site {
  browser: Browser;
  /** The built page's address. */
  url: string;
  tiles: Awaited<ReturnType<typeof serveTiles>>;
  /** The page at the site's address plus `query`, its imagery from the tile server. */
  open(query?: string): ReturnType<typeof openPage>;
}

/** Chromium, the built page and a tile server, without the telemetry stand-in, started before the file's tests (screenshot
 * folder made) and closed after; call the result for them. */
export function useSite(): () => Site {
  let site: Awaited<ReturnType<typeof serveFolder>> | undefined;
  let tiles: Site['tiles'] | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    site = await serveFolder();
    tiles = await serveTiles();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await tiles?.close();
  });
  return () => {
    if (!site || !tiles || !browser) throw new Error('the site did not start');
    const [b, s, t] = [browser, site, tiles];
    return { browser: b, url: s.url, tiles: t, open: (query = '') => openPage(b, s.url + query, { imageryOrigin: t.origin }) };
  };
}

/** The page's built-in telemetry address; the app's contexts route it to the stand-in on its own port. */
export const PAGE_TELEMETRY = 'http://127.0.0.1:8787';

export interface AppOptions {
  /** Events the telemetry stand-in serves, by id, each generated by the regatta generator. */
  events?: Record<string, GenerateSpec>;
}

export interface OpenOptions {
  /** Open in this context instead of a new one (see `App#newContext`). */
  context?: BrowserContext;
  /** Options of the new context; the viewport is 1440 x 900 unless given. */
  contextOptions?: BrowserContextOptions;
  /** The address's query, e.g. "?view=map&eventId=…". */
  query?: string;
  /** A script run in the page before the page's own (after the harness's settings). */
  init?: () => void;
  /** What a native dialog gets; either way its message is recorded. Default: dismiss. */
  dialogs?: 'accept' | 'dismiss';
  /** Also wait until the map has loaded. */
  mapLoaded?: boolean;
  /** Wait only for the start-up, not for the engine (a test that holds the engine back). */
  startupOnly?: boolean;
}

export interface Opened {
  page: Page;
  context: BrowserContext;
  /** Page errors and console errors, as they come. */
  errors: string[];
  /** Messages of the page's alerts and confirms, as they come. */
  dialogs: string[];
}

export interface App {
  browser: Browser;
  site: { url: string };
  standin: Standin;
  /** The imagery the page is pointed at. */
  tiles: TileStandin;
  /** A context whose page telemetry goes to the stand-in and whose imagery comes from the tile server. */
  newContext(options?: BrowserContextOptions): Promise<BrowserContext>;
  /** The page opened and started: engine ready and services published. */
  open(options?: OpenOptions): Promise<Opened>;
  close(): Promise<void>;
}

/** The telemetry stand-in, the site, a tile server and Chromium, for tests that open the whole app. */
export async function startApp(options: AppOptions = {}): Promise<App> {
  const standin = await startTelemetryStandin({
    events: Object.fromEntries(Object.entries(options.events ?? {}).map(([id, generate]) => [id, { generate }])),
  });
  const site = await serveFolder();
  const tiles = await startTileStandin();
  const browser = await launchBrowser();

  const newContext = async (contextOptions: BrowserContextOptions = {}) => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ...contextOptions });
    await context.addInitScript(imagerySettingsScript, tiles.url);
    await context.route(`${PAGE_TELEMETRY}/**`, async (route) => {
      const url = route.request().url().replace(PAGE_TELEMETRY, standin.url);
      await route.fulfill({ response: await route.fetch({ url }) });
    });
    return context;
  };

  const open = async (o: OpenOptions = {}): Promise<Opened> => {
    const context = o.context ?? (await newContext(o.contextOptions));
    if (o.init) await context.addInitScript(o.init);
    const page = await context.newPage();
    const errors: string[] = [];
    const dialogs: string[] = [];
    page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(`console: ${m.text()}`);
    });
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void (o.dialogs === 'accept' ? d.accept() : d.dismiss());
    });
    await page.goto(site.url + (o.query ?? ''));
    await page.waitForFunction(
      ([map, startupOnly]) => {
        const w = window as unknown as { __engineReady?: boolean; __services?: object; __mapPanel?: { isLoaded: boolean } };
        return (startupOnly || w.__engineReady === true) && !!w.__services && (!map || w.__mapPanel?.isLoaded === true);
      },
      [!!o.mapLoaded, !!o.startupOnly],
      { timeout: 30000 },
    );
    return { page, context, errors, dialogs };
  };

  return {
    browser, site, standin, tiles, newContext, open,
    close: async () => {
      await browser.close();
      await Promise.all([site.close(), standin.close(), tiles.close()]);
    },
  };
}

/** Starts the whole app before the file's tests (screenshot folder made) and closes it after; call the result for it. */
export function useApp(options: AppOptions = {}): () => App {
  let app: App | undefined;
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    app = await startApp(options);
  }, 120000);
  afterAll(() => app?.close());
  return () => {
    if (!app) throw new Error('the app did not start');
    return app;
  };
}

/** Waits until the map has drawn what it was given: a repaint is asked for, so an idle map answers too; gives up after
 * 3 s, for a map with nothing to draw. */
export async function mapDrawn(page: Page): Promise<void> {
  await page.evaluate(() => new Promise<void>((ok) => {
    const map = (window as PageGlobal).__mapPanel!.map;
    map.once('idle', () => ok());
    map.triggerRepaint();
    setTimeout(ok, 3000);
  }));
}
