// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  BUILTIN_NEWS,
  BUILTIN_RACE_LIBRARY,
  FOLLOWED_KEY,
  NEWS_CACHE_KEY,
  RACES_CACHE_KEY,
  STATUS_CLEAR_MS,
  chipOrder,
  filterRows,
  flattenRaceLibrary,
  formatLibraryDate,
  installRaceLibrary,
  loadRaceLibrary,
  type RaceLibraryOptions,
} from './race-library';

/** A storage over a map that can be told to fail. */
function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const s = {
    data,
    fail: false,
    getItem: (k: string) => {
      if (s.fail) throw new Error('storage refused');
      return data.has(k) ? data.get(k)! : null;
    },
    setItem: (k: string, v: string) => {
      if (s.fail) throw new Error('storage refused');
      data.set(k, v);
    },
  };
  return s;
}

const entry = (eventId: string, eventName: string, divisions: [string, string][], extra: Record<string, unknown> = {}) => ({
  eventId,
  eventName,
  year: '2026',
  venue: 'Aarhus',
  date: '2026-05-01',
  divisions: divisions.map(([division, cls]) => ({ division, class: cls })),
  ...extra,
});

const SMALL = {
  schemaVersion: 1,
  races: [
    entry('ev1', 'Spring Cup', [['J/70 Open', 'J/70']]),
    entry('ev2', 'Knarr Day', [['Knarr', 'Knarr']]),
    entry('ev3', 'Skiff Week', [['49er Gold', '49er'], ['FX Gold', '49erFX']]),
    entry('ev4', 'Knarr Evening', [['Knarr', 'Knarr']], { date: undefined, year: '2025/2026' }),
  ],
};

const HEADER = `<div class="api-controls"><input id="vakaros-url-input"><button id="load-url-btn">Load</button><button id="clear-cache-btn">Clear</button></div>`;

interface Setup {
  storage: ReturnType<typeof memoryStorage>;
  loads: unknown[][];
  timers: (() => void)[];
  warnings: unknown[][];
  errors: unknown[][];
  feed: { races: () => Response | Promise<Response>; news: () => Response | Promise<Response> };
  requests: { url: string; init: RequestInit }[];
  opened: string[];
}

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

function setup(stored: Record<string, string> = {}, extra: Partial<RaceLibraryOptions> = {}) {
  document.body.innerHTML = HEADER;
  const s: Setup = {
    storage: memoryStorage(stored),
    loads: [],
    timers: [],
    warnings: [],
    errors: [],
    feed: { races: () => json(SMALL), news: () => json({ schemaVersion: 1, items: [] }) },
    requests: [],
    opened: [],
  };
  const handle = installRaceLibrary({
    document,
    onLoad: (...args) => void s.loads.push(args),
    storage: () => s.storage,
    fetch: async (url, init) => {
      s.requests.push({ url, init });
      return url.endsWith('/news.php') ? s.feed.news() : s.feed.races();
    },
    setTimeout: (fn) => void s.timers.push(fn),
    console: { warn: (...a: unknown[]) => void s.warnings.push(a), error: (...a: unknown[]) => void s.errors.push(a) },
    baseUrl: 'http://feeds.test/',
    ...extra,
  })!;
  const $ = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
  const texts = (sel: string) => Array.from(document.querySelectorAll(sel)).map((e) => e.textContent!.trim());
  return { s, handle, $, texts };
}

const click = (el: Element) => el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
const type = (input: HTMLInputElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event('input'));
};
const settle = () => new Promise((ok) => setTimeout(ok, 0));

describe('the built-in race list', () => {
  it('holds 56 events in 78 division rows, newest first but for the last two, with the 24 classes in chip order', () => {
    const rows = flattenRaceLibrary(BUILTIN_RACE_LIBRARY);
    expect([BUILTIN_RACE_LIBRARY.races.length, rows.length]).toEqual([56, 78]);
    const perEntry = BUILTIN_RACE_LIBRARY.races.map((e) => e.divisions.length);
    expect([1, 2, 3].map((n) => perEntry.filter((k) => k === n).length)).toEqual([39, 12, 5]);
    expect(chipOrder(rows, new Set()).slice(1)).toEqual([
      '49ER', '49ERFX', '49er', '49erFX', 'Capdevielle / Viper 640 / Melges 15', 'Cape 31', 'Dragon', 'E Scow', 'Etchells',
      'ILCA 7', 'J-24', 'J-80', 'J/24', 'J/70', 'J70', 'Knarr', 'M32', 'Melges 15', 'Melges 24', 'Snipe', 'Star', 'VX One',
      'Viper 640', 'Viper Open',
    ]);
    const freq = (c: string) => rows.filter((r) => r.cls === c).length;
    expect(['49er', '49erFX', 'J/70', 'ILCA 7'].map(freq)).toEqual([18, 11, 10, 6]);
    expect(Math.max(...chipOrder(rows, new Set()).slice(1).filter((c) => !['49er', '49erFX', 'J/70', 'ILCA 7'].includes(c)).map(freq))).toBeLessThan(6);
    const dates = BUILTIN_RACE_LIBRARY.races.map((e) => e.date!);
    const head = dates.slice(0, 54);
    expect(head.every((d, i) => i === 0 || head[i - 1] >= d)).toBe(true);
    expect(dates.slice(54)).toEqual(['2026-08-24', '2026-08-27']);
    expect([...dates].sort()[0]).toBe('2024-09-30');
    expect(BUILTIN_RACE_LIBRARY.races.filter((e) => e.venue === '')).toHaveLength(2);
    expect(BUILTIN_RACE_LIBRARY.races.every((e) => /^[A-Za-z0-9]{20}$/.test(e.eventId))).toBe(true);
    expect(BUILTIN_NEWS.items).toHaveLength(9);
    expect(BUILTIN_NEWS.items.filter((n) => n.source === 'Race Library').map((n) => n.url)).toEqual(['']);
  });
});

describe('formatLibraryDate', () => {
  it.each([
    ['2026-06-08', undefined, '8 Jun 2026'],
    ['2026-05-01', 'x', '1 May 2026'],
    ['2025-12-31', undefined, '31 Dec 2025'],
    ['2026-13-01', '2026', '2026'],
    ['2026-00-10', undefined, ''],
    ['2026-6-8', '2026', '2026'],
    [' 2026-06-08', undefined, ''],
    [undefined, '2025/2026', '2025/2026'],
    [20260608, 'f', 'f'],
  ])('%s (fallback %s) -> %s', (value, fallback, shown) => {
    expect(formatLibraryDate(value, fallback)).toBe(shown);
  });
});

describe('loadRaceLibrary and flattenRaceLibrary', () => {
  it.each([
    ['no cache', {}, 'builtin'],
    ['a cached list with events', { [RACES_CACHE_KEY]: JSON.stringify(SMALL) }, 'cached'],
    ['a cached list whose races is empty', { [RACES_CACHE_KEY]: '{"schemaVersion":1,"races":[]}' }, 'builtin'],
    ['a cached list whose races is not a list', { [RACES_CACHE_KEY]: '{"races":{"a":1}}' }, 'builtin'],
    ['text that does not parse', { [RACES_CACHE_KEY]: '{"races": [' }, 'builtin'],
    ['a cached list of numbers (stored by an earlier version)', { [RACES_CACHE_KEY]: '{"races":[1,2,3]}' }, 'builtin'],
  ])('%s gives the %s list', (_name, stored, which) => {
    const lib = loadRaceLibrary(() => memoryStorage(stored));
    expect(lib === BUILTIN_RACE_LIBRARY ? 'builtin' : 'cached').toBe(which);
  });

  it('falls back to the built-in list when the storage refuses', () => {
    const storage = memoryStorage({ [RACES_CACHE_KEY]: JSON.stringify(SMALL) });
    storage.fail = true;
    expect(loadRaceLibrary(() => storage)).toBe(BUILTIN_RACE_LIBRARY);
  });

  it('makes one row per division in order and skips damaged entries instead of failing', () => {
    const rows = flattenRaceLibrary({
      races: [null, entry('a', 'A', [['D1', 'C1'], ['D2', 'C2']]), { eventId: 'b', divisions: 'x' }, { eventId: 'c' }, { eventId: 7, eventName: null, divisions: [null, { division: 3, class: 'K' }] }],
    });
    expect(rows.map((r) => [r.eventId, r.division, r.cls, r.name])).toEqual([
      ['a', 'D1', 'C1', 'A'],
      ['a', 'D2', 'C2', 'A'],
      ['7', '3', 'K', ''],
    ]);
    expect(flattenRaceLibrary({})).toEqual([]);
    expect(flattenRaceLibrary(null)).toEqual([]);
  });
});

describe('filterRows and chipOrder', () => {
  const rows = flattenRaceLibrary(SMALL);
  it.each([
    ['All', '', [], ['ev1', 'ev2', 'ev3', 'ev3', 'ev4']],
    ['All', '  KNARR ', [], ['ev2', 'ev4']],
    ['Knarr', '', [], ['ev2', 'ev4']],
    ['All', '', ['Knarr'], ['ev2', 'ev4', 'ev1', 'ev3', 'ev3']],
    ['All', '1 may 2026', [], ['ev1', 'ev2', 'ev3', 'ev3']],
    ['All', '2025/2026', [], ['ev4']],
    ['49erFX', 'gold', [], ['ev3']],
    ['All', 'nothing like it', [], []],
  ])('chip %s, query %j, following %j', (chip, query, followed, ids) => {
    expect(filterRows(rows, chip, query, new Set(followed)).map((r) => r.eventId)).toEqual(ids);
  });

  it('puts followed classes right after All, each group in code-unit order', () => {
    expect(chipOrder(rows, new Set(['Knarr', '49erFX']))).toEqual(['All', '49erFX', 'Knarr', '49er', 'J/70']);
  });
});

describe('installRaceLibrary', () => {
  beforeEach(() => {
    document.body.innerHTML = '';
  });

  it('installs nothing without the control row or a load handler', () => {
    document.body.innerHTML = '<div></div>';
    expect(installRaceLibrary({ document, onLoad: () => {} })).toBeNull();
    document.body.innerHTML = HEADER;
    expect(installRaceLibrary({ document, onLoad: 'no' as unknown as () => void })).toBeNull();
    expect(document.getElementById('race-library-btn')).toBeNull();
  });

  it('puts its button right after Load and opens the dialog on the built-in list', () => {
    const { $, texts } = setup();
    expect(texts('.api-controls > button')).toEqual(['Load', '📚 DoroZuded', 'Clear']);
    expect($('#race-library-modal').style.display).toBe('none');
    click($('#race-library-btn'));
    expect($('#race-library-modal').style.display).toBe('block');
    expect($('#rl-count').textContent).toBe('78 of 78 races');
    expect(document.activeElement?.id).toBe('rl-search');
    expect(document.querySelectorAll('.rl-chip')).toHaveLength(25);
    expect(texts('#rl-news .rl-news-link, #rl-news span:last-child').length).toBeGreaterThan(0);
  });

  it('searches, selects chips, follows a class across a restart and closes by every route', () => {
    const { s, $, texts } = setup({ [RACES_CACHE_KEY]: JSON.stringify(SMALL) });
    click($('#race-library-btn'));
    type($<HTMLInputElement>('#rl-search'), ' knarr');
    expect(texts('.rl-name')).toEqual(['Knarr Day', 'Knarr Evening']);
    type($<HTMLInputElement>('#rl-search'), '');
    // The star follows without selecting the chip.
    click(document.querySelector('[data-star="Knarr"]')!);
    expect(JSON.parse(s.storage.data.get(FOLLOWED_KEY)!)).toEqual(['Knarr']);
    expect(texts('.rl-chip').map((t) => t.replace(/ [★☆]$/, ''))).toEqual(['All', 'Knarr', '49er', '49erFX', 'J/70']);
    expect(document.querySelector('.rl-chip[data-c="All"]')!.getAttribute('style')).toContain('#22c55e');
    expect(texts('.rl-name')).toEqual(['★ Knarr Day', '★ Knarr Evening', 'Spring Cup', 'Skiff Week', 'Skiff Week']);
    expect($('#rl-count').textContent).toBe('5 of 5 races · following 1');
    click(document.querySelector('.rl-chip[data-c="49er"]')!);
    expect(texts('.rl-name')).toEqual(['Skiff Week']);
    // Escape, the backdrop and Close hide it; the search and the chip stay for the next opening.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect($('#race-library-modal').style.display).toBe('none');
    click($('#race-library-btn'));
    expect(texts('.rl-name')).toEqual(['Skiff Week']);
    click($('.rl-dialog'));
    expect($('#race-library-modal').style.display).toBe('block');
    click($('#race-library-modal'));
    expect($('#race-library-modal').style.display).toBe('none');
    click($('#race-library-btn'));
    click($('#rl-close'));
    expect($('#race-library-modal').style.display).toBe('none');

    const again = setup({ ...Object.fromEntries(s.storage.data) });
    click(again.$('#race-library-btn'));
    expect(again.texts('.rl-chip')[1]).toMatch(/^Knarr/);
    expect(again.$('#rl-count').textContent).toBe('5 of 5 races · following 1');
  });

  it('Escape while the dialog is hidden does nothing', () => {
    const { $ } = setup();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect($('#race-library-modal').style.display).toBe('none');
  });

  it('Open hands the row to onLoad and logs a failed load', async () => {
    const { s, $ } = setup({ [RACES_CACHE_KEY]: JSON.stringify(SMALL) });
    click($('#race-library-btn'));
    click(document.querySelectorAll('.rl-open')[3]);
    expect($('#race-library-modal').style.display).toBe('none');
    expect(s.loads).toEqual([['ev3', 'FX Gold', { eventName: 'Skiff Week', class: '49erFX', venue: 'Aarhus' }]]);

    document.body.innerHTML = HEADER;
    const failing = installRaceLibrary({
      document,
      storage: () => memoryStorage(),
      onLoad: () => Promise.reject(new Error('no such event')),
      console: { warn: () => {}, error: (...a: unknown[]) => void s.errors.push(a) },
    })!;
    failing.open();
    click(document.querySelector('.rl-open')!);
    await settle();
    expect(s.errors).toEqual([['Race Library load failed', new Error('no such event')]]);
  });

  it('escapes every text of the library, the data attributes included', () => {
    const hostile = { races: [entry('e"1<b>', '<img src=x onerror=alert(1)>', [['Div "A" & <i>', '<K>']], { venue: '<script>x</script>' })] };
    const { s, $ } = setup({ [RACES_CACHE_KEY]: JSON.stringify(hostile) });
    click($('#race-library-btn'));
    expect(document.querySelector('#race-library-modal img, #race-library-modal script, #rl-list i')).toBeNull();
    expect($('.rl-name').textContent).toBe('<img src=x onerror=alert(1)>');
    click($('.rl-open'));
    expect(s.loads[0].slice(0, 2)).toEqual(['e"1<b>', 'Div "A" & <i>']);
  });

  it('shows news links only for web addresses and lets the host open them', async () => {
    const news = {
      schemaVersion: 1,
      items: [
        { title: 'Notice', url: '', date: '2026-07-21', source: 'Race Library' },
        { title: 'Script', url: 'javascript:alert(1)', date: 'x', source: 'Vakaros News' },
        { title: 'Article', url: 'https://maker.test/a?x="1"', date: '2026-07-01', source: 'Vakaros News' },
        ...Array.from({ length: 5 }, (_, i) => ({ title: `More ${i}`, url: '', date: '', source: 'Vakaros News' })),
      ],
    };
    const openedUrls: string[] = [];
    const { s, $ } = setup({ [NEWS_CACHE_KEY]: JSON.stringify(news) }, {
      openLink: () => (url) => (openedUrls.push(url), url.includes('a?') ? Promise.reject(new Error('refused')) : Promise.resolve()),
    });
    click($('#race-library-btn'));
    const links = Array.from(document.querySelectorAll<HTMLAnchorElement>('#rl-news a'));
    expect(links.map((a) => [a.textContent, a.getAttribute('href'), a.target])).toEqual([['Article', 'https://maker.test/a?x="1"', '_blank']]);
    expect($('#rl-news').textContent).toContain('Notice');
    expect($('#rl-news').textContent).toContain('Library');
    expect($('#rl-news').textContent).not.toContain('More 4');
    const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
    links[0].dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    expect(openedUrls).toEqual(['https://maker.test/a?x="1"']);
    await settle();
    expect(s.errors).toEqual([['Open link failed:', new Error('refused')]]);
  });
});

describe('Update Library', () => {
  it('replaces the list, caches it, falls back to All for a vanished class and clears the status 6 s later', async () => {
    const { s, handle, $, texts } = setup();
    click($('#race-library-btn'));
    click(document.querySelector('.rl-chip[data-c="Star"]')!);
    const running = handle.update();
    expect(($('#rl-update') as HTMLButtonElement).disabled).toBe(true);
    expect($('#rl-update-status').textContent).toBe('Updating…');
    await running;
    expect(s.requests.map((r) => [r.url, r.init.cache])).toEqual([
      ['http://feeds.test/news.php', 'no-store'],
      ['http://feeds.test/races.php', 'no-store'],
    ]);
    expect($('#rl-update-status').textContent).toBe('Updated · 4 events');
    expect(($('#rl-update') as HTMLButtonElement).disabled).toBe(false);
    expect(texts('.rl-chip')[0]).toBe('All');
    expect(document.querySelector('.rl-chip[data-c="All"]')!.getAttribute('style')).toContain('#22c55e');
    expect($('#rl-count').textContent).toBe('5 of 5 races');
    expect(JSON.parse(s.storage.data.get(RACES_CACHE_KEY)!)).toEqual(SMALL);
    expect(s.timers).toHaveLength(1);
    s.timers[0]();
    expect($('#rl-update-status').textContent).toBe('');
    expect(STATUS_CLEAR_MS).toBe(6000);
  });

  it.each([
    ['status 500', () => new Response('oops', { status: 500 }), 'HTTP 500'],
    ['a body that is not JSON', () => new Response('<html>', { status: 200 }), 'SyntaxError'],
    ['an empty races list', () => json({ schemaVersion: 1, races: [] }), 'Bad feed'],
    ['no races list', () => json({ schemaVersion: 1 }), 'Bad feed'],
    ['a races list of numbers', () => json({ races: [1, 2, 3] }), 'Bad feed'],
    ['entries without a usable division', () => json({ races: [{ eventId: 'x', divisions: [null, 7] }, { eventId: 'y' }] }), 'Bad feed'],
    ['an unreachable service', () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
  ])('%s keeps the shown list and its cache', async (_name, answer, why) => {
    const { s, handle, $ } = setup({ [RACES_CACHE_KEY]: JSON.stringify(SMALL) });
    s.feed.races = answer;
    handle.open();
    await handle.update();
    expect($('#rl-update-status').textContent).toBe('Update failed — using saved list');
    expect($('#rl-count').textContent).toBe('5 of 5 races');
    expect(s.storage.data.get(RACES_CACHE_KEY)).toBe(JSON.stringify(SMALL));
    expect(s.warnings).toHaveLength(1);
    expect(s.warnings[0][0]).toBe('Race Library update failed:');
    expect(String(s.warnings[0][1])).toContain(why);
    expect(($('#rl-update') as HTMLButtonElement).disabled).toBe(false);
    expect(s.timers).toHaveLength(1);
  });

  it('a feed of damaged entries shows what it can and does not stop the next start', async () => {
    const { s, handle, $ } = setup();
    // Nested records where texts belong cannot even be turned into text by String().
    const odd = { toString: 1 };
    s.feed.races = () =>
      json({ races: [null, { eventId: 'x', divisions: 'none' }, entry('ok', 'Fine', [['D', 'C']]), { eventId: 'y', eventName: odd, divisions: [{ division: 'E', class: odd }] }] });
    s.feed.news = () => json({ items: [{ title: odd, url: odd, date: odd, source: odd }] });
    await handle.update();
    await settle();
    // Two of the four entries give rows; the other two were skipped and are not counted.
    expect($('#rl-update-status').textContent).toBe('Updated · 2 events');
    const next = setup(Object.fromEntries(s.storage.data));
    next.handle.open();
    expect(next.$('#rl-count').textContent).toBe('2 of 2 races');
    expect(next.$('#rl-news').textContent).toContain('Vakaros');
  });

  it('takes news with an items list, ignores broken news silently, and survives a refusing storage', async () => {
    const { s, handle, $ } = setup();
    s.feed.news = () => json({ schemaVersion: 1, items: [{ title: 'Fresh item', url: '', date: 'today', source: 'Race Library' }] });
    s.storage.fail = true;
    await handle.update();
    await settle();
    expect($('#rl-news').textContent).toContain('Fresh item');
    expect($('#rl-update-status').textContent).toBe('Updated · 4 events');
    s.storage.fail = false;
    for (const bad of [() => json({ items: 'x' }), () => new Response('nope', { status: 503 }), () => new Response('<x>')]) {
      s.feed.news = bad;
      await handle.update();
      await settle();
      expect($('#rl-news').textContent).toContain('Fresh item');
    }
    expect(s.warnings).toEqual([]);
  });
});
