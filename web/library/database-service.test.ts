// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { DEFAULT_CARD_PICTURES } from './card-pictures';
import { DatabaseService, type PickedFile } from './database-service';

const FRAME = `
  <div class="header-event-info">READY TO LOAD REGATTA</div>
  <button id="open-database-btn">Files</button>
  <input type="file" id="database-folder-input" webkitdirectory multiple>
  <div id="database-modal" style="display: none;">
    <button id="scan-folder-btn">Scan</button><button id="close-database-btn">Close</button>
    <div id="database-cards-container"><div>No Regattas Scanned Yet</div></div>
  </div>`;

const T0 = Date.UTC(2026, 5, 28, 10, 0);
const fix = (lat: number, lon: number) => ({ ts: T0, lat, lon });

function picked(name: string, body: unknown, path = `Archive/${name}`): PickedFile {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return { name, webkitRelativePath: path, lastModified: T0, text: async () => text };
}

const singleRace = (eventId: string, extra: Record<string, unknown> = {}) => ({
  meta: { eventId, division: 'J/70 Open', eventName: 'Spring Cup' },
  boatAnalysis: { '1': { sailNum: 'DEN 1', waypoints: [fix(54.5, 11.2)] }, '2': { sailNum: 'M', isMark: true, waypoints: [fix(54.5, 11.2)] } },
  races: [{ start: T0, end: T0 + 65 * 60000 }],
  ...extra,
});

function setup() {
  document.body.innerHTML = FRAME;
  const loads: [unknown, unknown][] = [];
  const logs: unknown[][] = [];
  const warnings: unknown[][] = [];
  const service = new DatabaseService(
    { loadFromJSON: (data, path) => void loads.push([data, path]) },
    { document, console: { log: (...a: unknown[]) => void logs.push(a), warn: (...a: unknown[]) => void warnings.push(a) } },
  );
  const grid = document.getElementById('database-cards-container')!;
  const modal = document.getElementById('database-modal')!;
  return { service, loads, logs, warnings, grid, modal };
}

const cardTexts = (grid: HTMLElement) => Array.from(grid.querySelectorAll('.db-card-title')).map((e) => e.textContent);

// A folder pick hands real Files, which are read from their bytes by the engine.
beforeAll(async () => {
  await loadEngineNode();
});

beforeEach(() => {
  delete (globalThis as { __SELVANE_SETTINGS__?: unknown }).__SELVANE_SETTINGS__;
});

describe('DatabaseService', () => {
  it('opens and closes the modal and clicks the folder input from Scan', () => {
    const { modal } = setup();
    let clicked = 0;
    document.getElementById('database-folder-input')!.addEventListener('click', () => clicked++);
    document.getElementById('open-database-btn')!.click();
    expect(modal.style.display).toBe('flex');
    document.getElementById('scan-folder-btn')!.click();
    expect(clicked).toBe(1);
    document.getElementById('close-database-btn')!.click();
    expect(modal.style.display).toBe('none');
  });

  it('scans files one after the other, skips what it cannot use with a warning, and keeps one card per event', async () => {
    const { service, grid, warnings } = setup();
    const files = [
      picked('spring_race1.json', singleRace('EV1')),
      picked('broken.json', '{"meta": '),
      picked('track.json', { points: [{ lat: 1, lon: 2, timestamp: '2026-01-01T00:00:00Z' }] }),
      picked('spring_all_races.json', { meta: { eventId: 'EV1', division: 'J/70 Open' }, allRaces: [{}, {}] }),
      picked('knarr.json', { meta: { eventId: 'EV2', eventName: 'Knarr Evening' }, boats: [{}, {}, {}] }),
    ];
    // The progress line as each file is read, and as the cards are drawn.
    const progress: string[] = [];
    const seen = () => progress.push(grid.querySelector('#scan-progress-text')?.textContent ?? '');
    for (const f of files) {
      const read = f.text!;
      f.text = () => (seen(), read());
    }
    const draw = service.renderCards.bind(service);
    service.renderCards = (cards) => (seen(), draw(cards));
    const scan = service.scanFiles(files);
    expect(grid.textContent).toContain('Scanning Regatta Archive...');
    await scan;
    expect(progress).toEqual([0, 1, 2, 3, 4, 5].map((k) => `Reading ${k} of 5 files from SSD`));
    expect(warnings.map((w) => w[0])).toEqual(['Could not parse broken.json during scan']);
    expect(cardTexts(grid)).toEqual(['spring', 'Knarr Evening']);
    expect(service.cards.map((c) => c.path)).toEqual(['Archive/spring_all_races.json', 'Archive/knarr.json']);
  });

  it('draws a card with its picture, place, date, path, counts and duration, escaping file texts', async () => {
    const { service, grid } = setup();
    await service.scanFiles([
      picked('<b>x</b>.json', singleRace('EV1', { meta: { eventId: 'EV1', division: '<i>Div</i>', eventName: 'Cup <img src=x>' } }), 'A/<b>x</b>.json'),
    ]);
    const card = grid.querySelector('.db-card')!;
    expect(card.querySelector('i, b, img[src=x]')).toBeNull();
    expect(card.querySelector('.db-card-title')!.textContent).toBe('Cup <img src=x>');
    const text = card.textContent!.replace(/\s+/g, ' ');
    for (const part of ['⛵ <i>Div</i>', '🛰️ GPS: 54.500°N, 11.200°E', '📍 54.50°N, 11.20°E', '📅 Sun, Jun 28, 2026', '📁 A/<b>x</b>.json', '1 Races', '1 Boats', 'R1: 1h5m', '▶️ Launch Analysis']) {
      expect(text).toContain(part);
    }
    expect(card.querySelector('img')!.getAttribute('src')).toMatch(/\/ArcGIS\/rest\/services\/World_Imagery\/MapServer\/tile\/13\/\d+\/\d+$/);
  });

  it.each([
    ['a Knarr title', { meta: { eventId: 'K', eventName: 'Knarr Cup' }, boats: [{ waypoints: [fix(54.5, 11.2)] }] }, 'knarr', 'tile'],
    ['a Drake badge', { meta: { eventId: 'D', division: 'Drake' }, boats: [{}] }, 'dragon', 'stock'],
    ['no picture at all', { meta: { eventId: 'N' }, boats: [{}] }, null, null],
  ])('%s: picture and fallback', async (_name, data, picture, fallback) => {
    const { service, grid } = setup();
    await service.scanFiles([picked('a.json', data)]);
    const img = grid.querySelector('img');
    if (!picture) {
      expect(img).toBeNull();
      expect(grid.querySelector('.db-card')!.textContent).toContain('⛵ Fleet Regatta');
      return;
    }
    expect(img!.getAttribute('src')).toBe(DEFAULT_CARD_PICTURES[picture as 'knarr']);
    const fb = img!.getAttribute('data-fallback')!;
    expect(fallback === 'tile' ? fb.includes('/tile/13/') : fb === DEFAULT_CARD_PICTURES.stock).toBe(true);
  });

  it('falls back once when a picture fails, then hides it; a failing tile hides at once', async () => {
    const { service, grid } = setup();
    await service.scanFiles([
      picked('a.json', { meta: { eventId: 'K', eventName: 'Knarr Cup' }, boats: [{ waypoints: [fix(54.5, 11.2)] }] }),
      picked('b.json', { meta: { eventId: 'T', eventName: 'Tiles' }, boats: [{ waypoints: [fix(54.5, 11.2)] }] }),
    ]);
    const [photo, tile] = Array.from(grid.querySelectorAll<HTMLImageElement>('img'));
    const fallback = photo.getAttribute('data-fallback');
    photo.dispatchEvent(new Event('error'));
    expect([photo.getAttribute('src'), photo.style.display]).toEqual([fallback, 'block']);
    photo.dispatchEvent(new Event('error'));
    expect(photo.style.display).toBe('none');
    tile.dispatchEvent(new Event('error'));
    expect(tile.style.display).toBe('none');
  });

  it('says so when a folder holds no usable file', async () => {
    const { service, grid } = setup();
    await service.scanFiles([picked('x.json', '[1, 2]')]);
    expect(grid.textContent).toContain('No Valid Regatta Files Found');
    expect(grid.textContent).toContain('We scanned the selected folder but found no exported Selvane JSON files.');
  });

  it('scans only .json files of a folder pick, and nothing when none is left', async () => {
    const { grid } = setup();
    const input = document.getElementById('database-folder-input') as HTMLInputElement;
    const pick = (files: { name: string; content: string }[]) => {
      Object.defineProperty(input, 'files', {
        configurable: true,
        value: files.map((f) => Object.assign(new File([f.content], f.name), { webkitRelativePath: `Archive/${f.name}` })),
      });
      input.dispatchEvent(new Event('change'));
    };
    pick([{ name: '._a.json', content: '{}' }, { name: 'notes.txt', content: 'x' }]);
    await new Promise((ok) => setTimeout(ok, 20));
    expect(grid.textContent).toBe('No Regattas Scanned Yet');
    pick([{ name: '._a.json', content: '{}' }, { name: 'a.json', content: JSON.stringify(singleRace('E')) }]);
    for (let i = 0; i < 20 && !grid.querySelector('.db-card'); i++) await new Promise((ok) => setTimeout(ok, 10));
    expect(cardTexts(grid)).toEqual(['Spring Cup']);
  });

  it('launches a card: hides the modal, names the event in the header and hands the data over without a path', async () => {
    const { service, grid, modal, loads } = setup();
    const data = singleRace('EV1');
    await service.scanFiles([picked('a.json', data)]);
    modal.style.display = 'flex';
    grid.querySelector<HTMLButtonElement>('.launch-card-btn')!.click();
    expect(modal.style.display).toBe('none');
    expect(document.querySelector('.header-event-info')!.textContent).toBe('J/70 Open | Spring Cup (54.50°N, 11.20°E)');
    expect(loads).toEqual([[data, null]]);
  });

  it('destroy removes its listeners and says so', () => {
    const { service, modal, logs } = setup();
    service.destroy();
    document.getElementById('open-database-btn')!.click();
    expect(modal.style.display).toBe('none');
    expect(logs).toEqual([['🧹 DatabaseService destroyed']]);
    expect(service.modal).toBeNull();
  });
});
