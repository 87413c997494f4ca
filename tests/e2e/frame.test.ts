import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { SHOTS, useSite } from './harness';

const site = useSite();

/** The document as its markup builds it, before any page script fills it. */
async function openFrame(viewport = { width: 1440, height: 900 }): Promise<{ page: Page }> {
  const context = await site().browser.newContext({ viewport, javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(site().url);
  return { page };
}

type Box = { x: number; y: number; width: number; height: number };

const rect = (page: Page, selector: string): Promise<Box> =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });

const style = (page: Page, selector: string, props: string[]): Promise<Record<string, string>> =>
  page.$eval(
    selector,
    (e, names) => {
      const cs = getComputedStyle(e);
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
    },
    props,
  );

describe('the built page', () => {
  it('loads the engine and computes through WebAssembly', async () => {
    const { page, errors } = await site().open();
    await page.waitForFunction(() => (window as unknown as { __engineReady?: boolean }).__engineReady === true);
    expect(errors).toEqual([]);
  });
});

describe('the page frame', () => {
  it('has the head in order and the static body every module looks up', async () => {
    const { page } = await openFrame();
    const head = await page.evaluate(() => ({
      first: document.head.firstElementChild?.outerHTML,
      viewport: document.querySelector('meta[name=viewport]')?.getAttribute('content'),
      title: document.title,
      lang: document.documentElement.lang,
    }));
    expect(head.first).toMatch(/charset="UTF-8"/i);
    expect(head.viewport).toBe('width=device-width, initial-scale=1.0');
    expect(head.title).toBe('Selvane');

    const ids = [
      'loading-overlay', 'loading-status-text', 'database-modal', 'load-file-btn', 'scan-folder-btn',
      'close-database-btn', 'database-cards-container', 'app', 'app-title', 'vakaros-url-input', 'load-url-btn',
      'clear-cache-btn', 'open-database-btn', 'btn-import-session', 'dual-monitor-btn', 'merge-windows-btn',
      'file-input', 'database-folder-input', 'course-verification-badge', 'live-stream-container',
      'device-panel-container', 'map-container',
    ];
    const missing = await page.evaluate((list) => list.filter((id) => !document.getElementById(id)), ids);
    expect(missing).toEqual([]);
    for (const sel of ['.sidebar', '.api-controls', '.header-event-info', '.content', '.grid-layout']) {
      expect(await page.$$(sel), sel).toHaveLength(1);
    }

    const structure = await page.evaluate(() => ({
      bodyOrder: [...document.body.children].map((e) => e.id || e.tagName.toLowerCase()),
      appOrder: [...document.getElementById('app')!.children].map((e) => e.tagName.toLowerCase()),
      headerOrder: [...document.querySelector('header')!.children].map((e) => e.id || e.className),
      titleOrder: [...document.querySelector('.header-title')!.children].map((e) => e.id || e.className),
      titleRow: [...document.querySelector('.header-title-row')!.children].map((e) => e.id || e.className),
      sidebar: [...document.querySelector('aside.sidebar')!.children].map((e) => `${e.id}.${e.className}`),
      content: [...document.querySelector('section.content')!.children].map((e) => `${e.id}.${e.className}`),
      grid: document.querySelector('main')!.className,
      spin: [...document.styleSheets].some((s) =>
        [...s.cssRules].some((r) => r instanceof CSSKeyframesRule && r.name === 'spin')),
    }));
    expect(structure.bodyOrder.slice(0, 4)).toEqual(['style', 'loading-overlay', 'database-modal', 'app']);
    expect(structure.appOrder).toEqual(['style', 'header', 'main']);
    // The product name and the badge over the event's title, then the control row.
    expect(structure.headerOrder).toEqual(['header-title', 'api-controls']);
    expect(structure.titleOrder).toEqual(['header-title-row', 'header-event-info']);
    expect(structure.titleRow).toEqual(['app-title', 'course-verification-badge']);
    expect(structure.grid).toBe('grid-layout');
    expect(structure.sidebar).toEqual(['live-stream-container.panel', 'device-panel-container.panel']);
    expect(structure.content).toEqual(['map-container.panel map-placeholder']);
    expect(structure.spin).toBe(true);
  });

  it('shows the header controls with their labels, tooltips and colours', async () => {
    const { page } = await openFrame();
    const controls = await page.$$eval('.api-controls > *', (els) => els.map((e) => e.id));
    expect(controls).toEqual([
      'vakaros-url-input', 'load-url-btn', 'clear-cache-btn', 'open-database-btn', 'btn-import-session',
      'dual-monitor-btn', 'merge-windows-btn', 'file-input', 'database-folder-input',
    ]);

    const cases: [string, string, string, string, string, string][] = [
      ['load-url-btn', 'Load', 'Load the race from the DoroZuded link you pasted.', 'rgb(56, 189, 248)', 'rgb(15, 23, 42)', '7px 14px'],
      ['clear-cache-btn', '🗑️ Clear Memory', 'Clear all in-memory data and reset for a clean new regatta analysis', 'rgba(245, 158, 11, 0.15)', 'rgb(251, 191, 36)', '7px 12px'],
      ['open-database-btn', '🗄️ Files', 'Open local files stored on your SSD — scan a folder or open a single file', 'rgba(56, 189, 248, 0.15)', 'rgb(56, 189, 248)', '7px 12px'],
      ['btn-import-session', '⛵ Session', 'Open one or more Vakaros Atlas 2 session files (.vkx) from your Mac. Pick several to load them as one fleet on the same course. Full-resolution tracks with no mesh dropouts. Right-click the map afterwards to place the marks.', 'rgba(163, 230, 53, 0.15)', 'rgb(163, 230, 53)', '7px 12px'],
      ['dual-monitor-btn', '🖥️ Monitor', 'Expand the loaded map to fullscreen (with playback controls). Esc to exit.', 'rgba(56, 189, 248, 0.15)', 'rgb(56, 189, 248)', '7px 12px'],
      ['merge-windows-btn', '🔗 Back to 1 Window', 'Close the second window and return to a single window', 'rgba(239, 68, 68, 0.2)', 'rgb(252, 165, 165)', '7px 12px'],
    ];
    for (const [id, label, tip, background, color, padding] of cases) {
      const got = await page.$eval(`#${id}`, (e) => ({ label: e.textContent, tip: e.getAttribute('title') }));
      expect(got.label, id).toBe(label);
      expect(got.tip, id).toBe(tip);
      const cs = await style(page, `#${id}`, ['background-color', 'color', 'padding', 'border-radius', 'cursor', 'font-weight', 'white-space']);
      expect(cs, id).toEqual({
        'background-color': background, color, padding, 'border-radius': '6px', cursor: 'pointer',
        'font-weight': '700', 'white-space': 'nowrap',
      });
    }

    const field = await page.$eval('#vakaros-url-input', (e) => (e as HTMLInputElement).placeholder);
    expect(field).toContain('DoroZuded');
    expect(field).toMatch(/\/watch\/\.\.\./);
    const inputs = await page.evaluate(() => {
      const f = document.getElementById('file-input') as HTMLInputElement;
      const d = document.getElementById('database-folder-input') as HTMLInputElement;
      return { f: [f.type, f.accept], d: [d.type, d.accept, d.multiple, d.webkitdirectory] };
    });
    expect(inputs).toEqual({ f: ['file', '.json'], d: ['file', '.json', true, true] });

    const info = await page.$eval('.header-event-info', (e) => [e.textContent, e.getAttribute('title')]);
    expect(info).toEqual(['READY TO LOAD REGATTA', 'Current loaded regatta ID']);
    expect(await page.textContent('#app-title')).toBe('Selvane');
    expect(await style(page, '#app-title', ['font-size', 'color', 'margin-top'])).toEqual({
      'font-size': '21.6px', color: 'rgb(56, 189, 248)', 'margin-top': '0px',
    });

    // The Load button turns yellow while it is held down.
    const load = await page.$('#load-url-btn');
    const box = (await load!.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(300); // past the 0.2 s transition
    expect(await style(page, '#load-url-btn', ['background-color', 'color'])).toEqual({
      'background-color': 'rgb(250, 204, 21)', color: 'rgb(0, 0, 0)',
    });
    await page.mouse.up();
  });

  it('starts with the overlay, the local-files layer, the badge and Back to 1 Window hidden', async () => {
    const { page } = await openFrame();
    for (const id of ['loading-overlay', 'database-modal', 'course-verification-badge', 'merge-windows-btn', 'file-input', 'database-folder-input']) {
      expect(await page.isVisible(`#${id}`), id).toBe(false);
    }
    expect(await page.textContent('#loading-status-text')).toBe('📡 Connecting to Vakaros servers...');
    expect(await page.textContent('#loading-overlay')).toContain('FETCHING RACE DATA');
    const modal = await page.textContent('#database-modal');
    for (const text of ['🗄️ LOCAL FILES', 'Open a single saved race, or scan an SSD folder for a whole archive.', 'No Regattas Scanned Yet', 'Sailing_Database']) {
      expect(modal).toContain(text);
    }
    expect(await page.$eval('#load-file-btn', (e) => [e.textContent, e.getAttribute('title')])).toEqual(['📄 Open File', 'Open one exported race file (.json)']);
    expect(await page.textContent('#scan-folder-btn')).toBe('📁 Scan SSD Folder');
    expect(await page.textContent('#close-database-btn')).toBe('✖ Close');

    // Shown the way the loading code shows them, each covers the window at its own layer.
    await page.evaluate(() => {
      document.getElementById('loading-overlay')!.style.display = 'flex';
      document.getElementById('database-modal')!.style.display = 'flex';
    });
    expect(await style(page, '#loading-overlay', ['position', 'z-index', 'flex-direction', 'background-color', 'backdrop-filter'])).toEqual({
      position: 'fixed', 'z-index': '9999', 'flex-direction': 'column', 'background-color': 'rgba(10, 15, 30, 0.85)', 'backdrop-filter': 'blur(8px)',
    });
    expect(await style(page, '#database-modal', ['position', 'z-index', 'overflow-y', 'padding'])).toEqual({
      position: 'fixed', 'z-index': '9990', 'overflow-y': 'auto', padding: '40px',
    });
    expect(await rect(page, '#loading-overlay')).toEqual({ x: 0, y: 0, width: 1440, height: 900 });
    const grid = await page.$eval('#database-cards-container', (e) => getComputedStyle(e).gridTemplateColumns.split(' ').length);
    expect(grid).toBe(3); // 1120 px of content holds three 340 px columns
    const top = await page.evaluate(() => (document.elementFromPoint(720, 450) as HTMLElement).closest('[id]')?.id);
    expect(['loading-overlay', 'loading-status-text']).toContain(top);
  });

  it('defines the theme and the layer ladder on the document root', async () => {
    const { page } = await openFrame();
    const vars = await page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      const names = ['--bg-dark', '--bg-panel', '--text-main', '--text-muted', '--accent', '--success', '--danger', '--border',
        '--z-boat-naming', '--z-modal', '--z-course-letter-menu', '--z-loading-overlay', '--z-library-dialog',
        '--z-local-files', '--z-wind-dial', '--z-fullscreen', '--z-floating', '--z-map-controls', '--z-map-toolbar'];
      return names.map((n) => cs.getPropertyValue(n).trim());
    });
    expect(vars).toEqual(['#0f172a', '#1e293b', '#f8fafc', '#94a3b8', '#38bdf8', '#10b981', '#ef4444', '#334155',
      '100000', '99999', '10000', '9999', '9992', '9990', '2500', '2000', '1500', '20', '10']);
    expect(await style(page, 'body', ['background-color', 'color', 'overflow', 'margin'])).toEqual({
      'background-color': 'rgb(15, 23, 42)', color: 'rgb(248, 250, 252)', overflow: 'hidden', margin: '0px',
    });
    expect(await style(page, 'header', ['height', 'padding', 'border-bottom-width', 'gap', 'flex-wrap'])).toEqual({
      height: '64px', padding: '10px 20px', 'border-bottom-width': '1px', gap: '12px', 'flex-wrap': 'nowrap',
    });
  });

  it('gives the sidebar 525 px and the map the rest, without the page scrolling', async () => {
    const { page } = await openFrame();
    const side = await rect(page, '.sidebar');
    const map = await rect(page, '#map-container');
    expect(side).toMatchObject({ x: 24, y: 88, width: 525 });
    expect(map.x).toBe(24 + 525 + 24);
    expect(map.x + map.width).toBe(1440 - 24);
    expect(map.y + map.height).toBe(900 - 24);
    expect(await style(page, '.sidebar', ['overflow-x', 'overflow-y'])).toEqual({ 'overflow-x': 'hidden', 'overflow-y': 'auto' });
    expect(await style(page, '#map-container', ['border-top-style', 'color', 'display', 'position'])).toEqual({
      'border-top-style': 'dashed', color: 'rgb(148, 163, 184)', display: 'flex', position: 'relative',
    });
    await page.screenshot({ path: join(SHOTS, 'frame-1440.png') });

    // Tall content scrolls inside the sidebar only.
    await page.evaluate(() => {
      const box = document.getElementById('device-panel-container')!;
      for (let i = 0; i < 40; i++) {
        const card = document.createElement('div');
        card.className = 'device-card';
        card.textContent = `boat ${i}`;
        box.appendChild(card);
      }
    });
    const scroll = await page.evaluate(() => {
      const s = document.querySelector('.sidebar')!;
      return { doc: document.scrollingElement!.scrollHeight <= innerHeight, side: s.scrollHeight > s.clientHeight };
    });
    expect(scroll).toEqual({ doc: true, side: true });
  });

  it('wraps the header controls in a narrow window, none cut off, and never scrolls the page', async () => {
    const { page } = await openFrame({ width: 900, height: 700 });
    const shown = await page.$$eval('.api-controls > :not([type=file]):not([style*="display: none"])', (els) =>
      els.map((e) => e.getBoundingClientRect()).map((r) => ({ top: Math.round(r.top), right: Math.round(r.right) })));
    expect(new Set(shown.map((r) => r.top)).size).toBeGreaterThan(1);
    expect(Math.max(...shown.map((r) => r.right))).toBeLessThanOrEqual(900);
    const scroll = await page.evaluate(() => {
      window.scrollTo(500, 500);
      return [window.scrollX, window.scrollY];
    });
    expect(scroll).toEqual([0, 0]);
    expect((await rect(page, '.sidebar')).width).toBe(525);
    await page.screenshot({ path: join(SHOTS, 'frame-900.png') });
  });

  it('changes only the layout in the two body modes and restores it afterwards', async () => {
    const { page } = await openFrame();
    const before = await rect(page, '#map-container');
    const ids = await page.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id).join());

    await page.evaluate(() => document.body.classList.add('map-expanded'));
    expect(await page.isVisible('header')).toBe(false);
    expect(await page.isVisible('.sidebar')).toBe(false);
    expect(await rect(page, '#map-container')).toEqual({ x: 0, y: 0, width: 1440, height: 900 });
    expect(await style(page, '#map-container', ['border-top-style', 'border-radius'])).toEqual({ 'border-top-style': 'none', 'border-radius': '0px' });
    await page.evaluate(() => document.body.classList.remove('map-expanded'));
    expect(await rect(page, '#map-container')).toEqual(before);

    await page.evaluate(() => document.body.classList.add('map-only-view'));
    expect(await page.isVisible('header')).toBe(true);
    expect(await page.isVisible('.api-controls')).toBe(false);
    expect(await page.isVisible('.sidebar')).toBe(false);
    // The map fills the window below the header, edge to edge.
    const map = await rect(page, '#map-container');
    expect(map).toMatchObject({ x: 0, y: 64, width: 1440 });
    expect(map.y + map.height).toBe(900);
    await page.evaluate(() => document.body.classList.remove('map-only-view'));
    expect(await rect(page, '#map-container')).toEqual(before);
    expect(await page.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id).join())).toBe(ids);
  });

  it('styles the map controls, the scale bar and the chart mode', async () => {
    const { page } = await openFrame();
    await page.evaluate(() => {
      const corner = document.createElement('div');
      corner.className = 'maplibregl-ctrl-bottom-right';
      corner.innerHTML = '<div class="maplibregl-ctrl maplibregl-ctrl-scale">200 m</div>' +
        '<div class="maplibregl-ctrl maplibregl-ctrl-group"><button class="maplibregl-ctrl-compass"><span class="maplibregl-ctrl-icon"></span></button></div>';
      document.getElementById('map-container')!.appendChild(corner);
    });
    expect(await style(page, '.maplibregl-ctrl-bottom-right', ['z-index', 'display', 'flex-direction', 'align-items', 'padding'])).toEqual({
      'z-index': '20', display: 'flex', 'flex-direction': 'row-reverse', 'align-items': 'flex-end', padding: '16px 24px',
    });
    expect(await style(page, '.maplibregl-ctrl-scale', ['color', 'background-color', 'border-top-style', 'border-bottom-width', 'font-size', 'font-weight'])).toEqual({
      color: 'rgb(251, 191, 36)', 'background-color': 'rgba(15, 23, 42, 0.85)', 'border-top-style': 'none',
      'border-bottom-width': '2px', 'font-size': '13px', 'font-weight': '800',
    });
    expect(await style(page, '.maplibregl-ctrl-compass', ['background-color', 'border-radius'])).toEqual({
      'background-color': 'rgba(15, 23, 42, 0.85)', 'border-radius': '50%',
    });
    await page.evaluate(() => document.body.classList.add('is-chartane-mode'));
    expect(await style(page, '.maplibregl-ctrl-scale', ['color', 'background-color', 'box-shadow'])).toEqual({
      color: 'rgb(0, 0, 0)', 'background-color': 'rgba(255, 255, 255, 0.75)', 'box-shadow': 'none',
    });
  });
});
