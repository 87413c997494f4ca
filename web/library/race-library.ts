// The header's race library: a dialog listing events of the race-management hub, one row per division, with a
// search, followable class chips, a small news box and an update from the library's two feeds. Open hands the
// chosen event to the header's load handler. Nothing is fetched until the user presses "Update Library".
import { escapeHtml } from '../core/html';
import builtinNews from './builtin-news.json';
import builtinRaces from './builtin-races.json';
import { warnOnce } from '../core/log';
import { ACCENT, FAINT, GOOD_FIGURE, LIGHT_TEXT, MUTED, REMOVE_TEXT, SIGNAL_GREEN, TEXT_MAIN } from '../ui/palette';

declare const __SELVANE_LIBRARY_BASE_URL__: string | undefined;

/** Where the feeds' local stand-in (tools/telemetry-standin) listens by default. */
export const LOCAL_LIBRARY_BASE_URL = 'http://127.0.0.1:8787';

/** The race library service's origin: a build setting (SELVANE_LIBRARY_BASE_URL), else the local stand-in. */
export const LIBRARY_BASE_URL: string =
  (typeof __SELVANE_LIBRARY_BASE_URL__ === 'string' && __SELVANE_LIBRARY_BASE_URL__) || LOCAL_LIBRARY_BASE_URL;
export const RACES_FEED_PATH = '/races.php';
export const NEWS_FEED_PATH = '/news.php';

export const RACES_CACHE_KEY = 'rl_races_cache_v1';
export const NEWS_CACHE_KEY = 'rl_news_cache_v1';
export const FOLLOWED_KEY = 'rl_followed_classes_v1';

/** How long the update's status line stays (ms). */
export const STATUS_CLEAR_MS = 6000;
/** News items shown at most. */
export const NEWS_SHOWN = 6;
export const ALL_CHIP = 'All';
export const LIBRARY_SOURCE = 'Race Library';

export interface LibraryDivision {
  division: string;
  class: string;
}

export interface RaceLibraryEntry {
  eventId: string;
  eventName: string;
  year: string;
  venue: string;
  date?: string;
  divisions: LibraryDivision[];
  [more: string]: unknown;
}

export interface RaceLibrary {
  schemaVersion: number;
  generated?: string;
  source?: string;
  races: RaceLibraryEntry[];
}

export interface RaceLibraryRow {
  eventId: string;
  name: string;
  year: string;
  venue: string;
  date: string;
  division: string;
  cls: string;
}

export interface NewsItem {
  title: string;
  url: string;
  date: string;
  source: string;
}

export interface NewsList {
  schemaVersion: number;
  generated?: string;
  items: NewsItem[];
}

export const BUILTIN_RACE_LIBRARY: RaceLibrary = builtinRaces as RaceLibrary;
export const BUILTIN_NEWS: NewsList = builtinNews as NewsList;

type KeyStorage = Pick<Storage, 'getItem' | 'setItem'>;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
// Feed texts become text here: a number shows as written, null or a nested record as nothing, so no value of a
// feed can break the search or the markup.
const text = (v: unknown): string => (v == null || typeof v === 'object' ? '' : String(v));

function readStored(storage: () => KeyStorage | null | undefined, key: string): unknown {
  try {
    const raw = storage()?.getItem(key);
    return raw == null ? undefined : JSON.parse(raw);
  } catch (err) {
    warnOnce(`race-library.read:${key}`, `Race Library: the saved ${key} could not be read`, err);
    return undefined;
  }
}

function writeStored(storage: () => KeyStorage | null | undefined, key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch (err) {
    // A full or refused storage keeps the list for this page only.
    warnOnce(`race-library.write:${key}`, `Race Library: ${key} could not be saved, it lasts for this page only`, err);
  }
}

const defaultStorage = (): KeyStorage | null => {
  try {
    return globalThis.localStorage ?? null;
  } catch (err) {
    warnOnce('race-library.storage', 'Race Library: local storage is refused, nothing is saved', err);
    return null;
  }
};

/** The entries of the list that give at least one row (damaged entries are skipped, so they are not counted). */
function usableEvents(library: unknown): number {
  const races = isRecord(library) && Array.isArray(library.races) ? library.races : [];
  return races.filter((e) => isRecord(e) && Array.isArray(e.divisions) && e.divisions.some(isRecord)).length;
}
// A list with no entry that gives a row is a bad feed: it is neither cached nor shown.
const usableLibrary = (v: unknown): v is RaceLibrary => isRecord(v) && usableEvents(v) > 0;
const usableNews = (v: unknown): v is NewsList => isRecord(v) && Array.isArray(v.items) && v.items.length > 0;

/** The list to show at start: the last downloaded one when it has events, else the built-in list. */
export function loadRaceLibrary(storage: () => KeyStorage | null | undefined = defaultStorage): RaceLibrary {
  const cached = readStored(storage, RACES_CACHE_KEY);
  return usableLibrary(cached) ? cached : BUILTIN_RACE_LIBRARY;
}

/** The news to show at start: the last downloaded news when it has items, else the built-in news. */
export function loadNewsList(storage: () => KeyStorage | null | undefined = defaultStorage): NewsList {
  const cached = readStored(storage, NEWS_CACHE_KEY);
  return usableNews(cached) ? cached : BUILTIN_NEWS;
}

/**
 * One row per division of each entry, in order. Entries that are not records and divisions lists that are not
 * lists count as empty, so a damaged feed or cache shows fewer rows instead of stopping the page.
 */
export function flattenRaceLibrary(library: unknown): RaceLibraryRow[] {
  const races = isRecord(library) && Array.isArray(library.races) ? library.races : [];
  const rows: RaceLibraryRow[] = [];
  for (const e of races) {
    if (!isRecord(e) || !Array.isArray(e.divisions)) continue;
    for (const d of e.divisions) {
      if (!isRecord(d)) continue;
      rows.push({
        eventId: text(e.eventId),
        name: text(e.eventName),
        year: text(e.year),
        venue: text(e.venue),
        date: text(e.date),
        division: text(d.division),
        cls: text(d.class),
      });
    }
  }
  return rows;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "2026-06-08" -> "8 Jun 2026"; anything else (a month outside 01-12 included) gives the fallback or "". */
export function formatLibraryDate(value: unknown, fallback?: string | null): string {
  const m = typeof value === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(value) : null;
  const month = m ? Number(m[2]) : 0;
  if (!m || month < 1 || month > 12) return fallback ?? '';
  return `${Number(m[3])} ${MONTHS[month - 1]} ${m[1]}`;
}

/** "All", then the followed classes, then the others, each group in plain code-unit order. */
export function chipOrder(rows: readonly RaceLibraryRow[], followed: ReadonlySet<string>): string[] {
  const classes = [...new Set(rows.map((r) => r.cls))].sort();
  return [ALL_CHIP, ...classes.filter((c) => followed.has(c)), ...classes.filter((c) => !followed.has(c))];
}

/** The rows the chip and the query let through, followed classes first, otherwise in the library's order. */
export function filterRows(
  rows: readonly RaceLibraryRow[],
  chip: string,
  query: string,
  followed: ReadonlySet<string>,
): RaceLibraryRow[] {
  const q = query.toLowerCase().trim();
  const shown = rows.filter((r) => {
    if (chip !== ALL_CHIP && r.cls !== chip) return false;
    if (!q) return true;
    const hay = [r.name, r.venue, r.cls, r.division, r.year, formatLibraryDate(r.date, r.year)].join(' ').toLowerCase();
    return hay.includes(q);
  });
  // Array#sort is stable: within each group the library's order stays.
  return shown.sort((a, b) => Number(followed.has(b.cls)) - Number(followed.has(a.cls)));
}

/** "12 of 78 races", with " · following 2" when classes are followed. */
export function countLine(shown: number, all: number, following: number): string {
  return `${shown} of ${all} races${following ? ` · following ${following}` : ''}`;
}

const WEB_ADDRESS = /^https?:\/\//i;

/** The details `onLoad` receives. */
export interface LibraryLoadMeta {
  eventName: string;
  class: string;
  venue: string;
}

export type LibraryOnLoad = (eventId: string, division: string, meta: Partial<LibraryLoadMeta>) => unknown;

export interface RaceLibraryOptions {
  onLoad: LibraryOnLoad;
  document?: Document;
  storage?: () => KeyStorage | null | undefined;
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
  /** The host's link opener when the page runs inside the host, else null. */
  openLink?: () => ((url: string) => Promise<void>) | null;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  console?: Pick<Console, 'warn' | 'error'>;
  baseUrl?: string;
}

/** A followed class: its star, the outline of its races, the library's own badge. */
const FOLLOWED = '#facc15';

const BUTTON_STYLE =
  'padding: 7px 12px; border-radius: 6px; cursor: pointer; font-weight: bold; white-space: nowrap; transition: all 0.2s; ' +
  `border: 1px solid rgba(34, 197, 94, 0.5); background: rgba(34, 197, 94, 0.15); color: ${GOOD_FIGURE};`;
const MODAL_STYLE =
  'display: none; position: fixed; inset: 0; background: rgba(10, 15, 30, 0.95); backdrop-filter: blur(12px); ' +
  '-webkit-backdrop-filter: blur(12px); z-index: 9992; overflow-y: auto; padding: 32px 20px; color: white;';
const DIALOG_BUTTON =
  'padding: 8px 14px; border-radius: 8px; cursor: pointer; font-weight: bold; white-space: nowrap;';

function modalMarkup(): string {
  return `
  <div class="rl-dialog" style="width: 100%; max-width: 1000px; margin: 0 auto; display: flex; flex-direction: column; gap: 14px;">
    <div style="display: flex; flex-wrap: wrap; align-items: flex-start; justify-content: space-between; gap: 12px;">
      <div>
        <h2 style="margin: 0; color: var(--accent, ${ACCENT}); font-size: 1.6rem; font-weight: 800;">📚 DoroZuded Library</h2>
        <div style="margin-top: 4px; color: var(--text-muted, ${MUTED}); font-size: 0.92rem;">Pick a DoroZuded regatta and load it — no URL needed.</div>
      </div>
      <div style="display: flex; align-items: center; gap: 10px;">
        <span id="rl-update-status" style="color: ${MUTED}; font-size: 0.85rem;"></span>
        <button id="rl-update" title="Download the latest race list from the online library" style="${DIALOG_BUTTON} border: 1px solid rgba(34, 197, 94, 0.5); background: rgba(34, 197, 94, 0.15); color: ${GOOD_FIGURE};">🔄 Update Library</button>
        <button id="rl-close" style="${DIALOG_BUTTON} border: 1px solid rgba(239, 68, 68, 0.6); background: rgba(239, 68, 68, 0.2); color: ${REMOVE_TEXT};">✖ Close</button>
      </div>
    </div>
    <div id="rl-news"></div>
    <input id="rl-search" type="text" placeholder="Search class, event, venue… (e.g. ILCA 7, Nacra, Miami)" autocomplete="off" style="padding: 10px 12px; border-radius: 8px; border: 1px solid rgba(255, 255, 255, 0.15); background: rgba(0, 0, 0, 0.3); color: white; font-size: 0.95rem; outline: none;">
    <div id="rl-count" style="color: ${MUTED}; font-size: 0.85rem;"></div>
    <div id="rl-chips" style="display: flex; flex-wrap: wrap; gap: 6px;"></div>
    <div id="rl-list" style="display: flex; flex-direction: column; gap: 8px;"></div>
  </div>`;
}

function chipMarkup(c: string, selected: boolean, followed: boolean): string {
  const border = selected ? SIGNAL_GREEN : followed ? FOLLOWED : 'rgba(255, 255, 255, 0.18)';
  const bg = selected ? 'rgba(34, 197, 94, 0.85)' : 'rgba(255, 255, 255, 0.06)';
  const colour = selected ? '#052e16' : LIGHT_TEXT;
  const star =
    c === ALL_CHIP
      ? ''
      : followed
        ? ` <span class="rl-star" data-star="${escapeHtml(c)}" title="Unfollow ${escapeHtml(c)}" style="color: ${FOLLOWED};">★</span>`
        : ` <span class="rl-star" data-star="${escapeHtml(c)}" title="Follow ${escapeHtml(c)}" style="color: ${FAINT};">☆</span>`;
  return `<button class="rl-chip" data-c="${escapeHtml(c)}" style="padding: 4px 10px; border-radius: 999px; cursor: pointer; font-size: 0.82rem; font-weight: 600; border: 1px solid ${border}; background: ${bg}; color: ${colour};">${escapeHtml(c)}${star}</button>`;
}

function rowMarkup(r: RaceLibraryRow, followed: boolean): string {
  const second = [
    `<span style="color: #7dd3fc;">${escapeHtml(formatLibraryDate(r.date, r.year))}</span>`,
    ...[r.venue, r.division].filter((t) => t !== '').map(escapeHtml),
  ].join(' · ');
  const outline = followed ? FOLLOWED : 'rgba(255, 255, 255, 0.1)';
  return `<div class="rl-row" style="display: flex; align-items: center; gap: 12px; padding: 10px 14px; border-radius: 10px; border: 1px solid ${outline}; background: rgba(255, 255, 255, 0.04);">
    <div style="flex: 1; min-width: 0;">
      <div class="rl-name" style="font-weight: 700; color: ${TEXT_MAIN};">${followed ? `<span style="color: ${FOLLOWED};">★</span> ` : ''}${escapeHtml(r.name)}</div>
      <div style="margin-top: 2px; font-size: 0.82rem; color: ${MUTED};">${second}</div>
    </div>
    <span class="rl-cls" style="padding: 2px 10px; border-radius: 999px; font-size: 0.78rem; font-weight: 700; background: rgba(34, 197, 94, 0.18); color: ${GOOD_FIGURE}; white-space: nowrap;">${escapeHtml(r.cls)}</span>
    <button class="rl-open" data-eid="${escapeHtml(r.eventId)}" data-div="${escapeHtml(r.division)}" style="${DIALOG_BUTTON} border: 1px solid rgba(56, 189, 248, 0.5); background: rgba(56, 189, 248, 0.15); color: ${ACCENT};">▶ Open</button>
  </div>`;
}

function newsMarkup(news: NewsList): string {
  const items = (Array.isArray(news.items) ? news.items : []).slice(0, NEWS_SHOWN);
  if (items.length === 0) return '';
  const lines = items.map((raw) => {
    const it: Record<string, unknown> = isRecord(raw) ? raw : {};
    const own = text(it.source) === LIBRARY_SOURCE;
    const badge = own
      ? `<span style="padding: 1px 7px; border-radius: 6px; font-size: 0.72rem; font-weight: 700; background: rgba(250, 204, 21, 0.2); color: ${FOLLOWED};">Library</span>`
      : `<span style="padding: 1px 7px; border-radius: 6px; font-size: 0.72rem; font-weight: 700; background: rgba(56, 189, 248, 0.2); color: ${ACCENT};">Vakaros</span>`;
    const url = text(it.url);
    const title = WEB_ADDRESS.test(url)
      ? `<a class="rl-news-link" href="${escapeHtml(url)}" target="_blank" rel="noopener noreferrer" style="color: ${LIGHT_TEXT};">${escapeHtml(text(it.title))}</a>`
      : `<span>${escapeHtml(text(it.title))}</span>`;
    return `<div style="display: flex; align-items: baseline; gap: 8px; font-size: 0.85rem;">${badge}<span style="color: ${MUTED};">${escapeHtml(text(it.date))}</span>${title}</div>`;
  });
  return `<div style="padding: 10px 14px; border-radius: 10px; border: 1px solid rgba(255, 255, 255, 0.1); background: rgba(255, 255, 255, 0.03); display: flex; flex-direction: column; gap: 5px;">
    <div style="font-weight: 700; color: ${TEXT_MAIN};">📰 DoroZuded News</div>${lines.join('')}</div>`;
}

/** The installed library, for tests and the page's console. */
export interface RaceLibraryHandle {
  button: HTMLButtonElement;
  modal: HTMLElement;
  open(): void;
  close(): void;
  update(): Promise<void>;
  rows(): RaceLibraryRow[];
}

/** Adds the header button and the dialog; nothing without the header's control row or a load handler. */
export function installRaceLibrary(options: RaceLibraryOptions): RaceLibraryHandle | null {
  const doc = options.document ?? document;
  const controls = doc.querySelector('.api-controls');
  if (!controls || typeof options.onLoad !== 'function') return null;
  const storage = options.storage ?? defaultStorage;
  const request = options.fetch ?? ((url: string, init: RequestInit) => fetch(url, init));
  const later = options.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const log = options.console ?? console;
  const base = (options.baseUrl ?? LIBRARY_BASE_URL).replace(/\/+$/, '');

  // 1. The library and its rows.
  let library = loadRaceLibrary(storage);
  let rows = flattenRaceLibrary(library);
  let chip = ALL_CHIP;

  // 2. The header button.
  const button = doc.createElement('button');
  button.id = 'race-library-btn';
  button.textContent = '📚 DoroZuded';
  button.title = 'Browse and load races from the DoroZuded library';
  button.style.cssText = BUTTON_STYLE;
  const loadButton = doc.getElementById('load-url-btn');
  if (loadButton && loadButton.parentNode) loadButton.after(button);
  else controls.appendChild(button);

  // 3. The dialog.
  const modal = doc.createElement('div');
  modal.id = 'race-library-modal';
  modal.style.cssText = MODAL_STYLE;
  modal.innerHTML = modalMarkup();
  doc.body.appendChild(modal);
  const el = (id: string) => modal.querySelector<HTMLElement>(`#${id}`)!;
  const status = el('rl-update-status');
  const update = el('rl-update') as HTMLButtonElement;
  const search = el('rl-search') as HTMLInputElement;
  const newsBox = el('rl-news');
  const count = el('rl-count');
  const chips = el('rl-chips');
  const list = el('rl-list');

  // 4. Followed classes and news.
  const followed = new Set<string>();
  const stored = readStored(storage, FOLLOWED_KEY);
  if (Array.isArray(stored)) for (const c of stored) followed.add(text(c));
  let news = loadNewsList(storage);

  const drawChips = () => {
    chips.innerHTML = chipOrder(rows, followed)
      .map((c) => chipMarkup(c, c === chip, followed.has(c)))
      .join('');
  };
  const drawRows = () => {
    const shown = filterRows(rows, chip, search.value, followed);
    count.textContent = countLine(shown.length, rows.length, followed.size);
    list.innerHTML = shown.length
      ? shown.map((r) => rowMarkup(r, followed.has(r.cls))).join('')
      : `<div style="padding: 30px; text-align: center; color: ${MUTED};">No races match your search.</div>`;
  };
  const drawNews = () => {
    newsBox.innerHTML = newsMarkup(news);
  };
  const shown = () => modal.style.display !== 'none';
  const open = () => {
    drawChips();
    drawRows();
    drawNews();
    modal.style.display = 'block';
    search.focus();
  };
  const close = () => {
    modal.style.display = 'none';
  };

  const runUpdate = async (): Promise<void> => {
    update.disabled = true;
    status.textContent = 'Updating…';
    // News rides along and is never waited for; any trouble with it is silent.
    void request(`${base}${NEWS_FEED_PATH}`, { cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : null))
      .then((n: unknown) => {
        if (!isRecord(n) || !Array.isArray(n.items)) return;
        news = n as unknown as NewsList;
        writeStored(storage, NEWS_CACHE_KEY, n);
        drawNews();
      })
      .catch((err: unknown) => warnOnce('race-library.news', 'Race Library: the news feed could not be fetched', err));
    try {
      const r = await request(`${base}${RACES_FEED_PATH}`, { cache: 'no-store' });
      if (!r.ok) throw new Error(`HTTP ${r.status}`);
      const answer: unknown = await r.json();
      if (!usableLibrary(answer)) throw new Error('Bad feed');
      // Rows first: a list that cannot be shown is never cached for the next start.
      const nextRows = flattenRaceLibrary(answer);
      library = answer;
      rows = nextRows;
      writeStored(storage, RACES_CACHE_KEY, answer);
      if (chip !== ALL_CHIP && !rows.some((row) => row.cls === chip)) chip = ALL_CHIP;
      drawChips();
      drawRows();
      status.textContent = `Updated · ${usableEvents(library)} events`;
    } catch (err) {
      status.textContent = 'Update failed — using saved list';
      log.warn('Race Library update failed:', err);
    } finally {
      update.disabled = false;
      later(() => {
        status.textContent = '';
      }, STATUS_CLEAR_MS);
    }
  };

  button.addEventListener('click', open);
  el('rl-close').addEventListener('click', close);
  update.addEventListener('click', () => void runUpdate());
  search.addEventListener('input', drawRows);
  modal.addEventListener('click', (e) => {
    if (e.target === modal) return close();
    const target = e.target as Element | null;
    const star = target?.closest?.('[data-star]');
    if (star) {
      const c = star.getAttribute('data-star') ?? '';
      if (followed.has(c)) followed.delete(c);
      else followed.add(c);
      writeStored(storage, FOLLOWED_KEY, [...followed]);
      drawChips();
      drawRows();
      return;
    }
    const chipButton = target?.closest?.('.rl-chip');
    if (chipButton) {
      chip = chipButton.getAttribute('data-c') ?? ALL_CHIP;
      drawChips();
      drawRows();
      return;
    }
    const openButton = target?.closest?.('.rl-open');
    if (openButton) {
      const eid = openButton.getAttribute('data-eid') ?? '';
      const div = openButton.getAttribute('data-div') ?? '';
      const row = rows.find((r) => r.eventId === eid && r.division === div);
      close();
      const meta: Partial<LibraryLoadMeta> = row ? { eventName: row.name, class: row.cls, venue: row.venue } : {};
      try {
        const result = options.onLoad(eid, div, meta);
        if (result && typeof (result as Promise<unknown>).then === 'function') {
          (result as Promise<unknown>).then(undefined, (err) => log.error('Race Library load failed', err));
        }
      } catch (err) {
        log.error('Race Library load failed', err);
      }
      return;
    }
    const link = target?.closest?.('a.rl-news-link') as HTMLAnchorElement | null;
    const opener = link ? options.openLink?.() : null;
    if (link && opener) {
      // Inside the host the web view must not navigate away from the page: the system browser opens it.
      e.preventDefault();
      opener(link.getAttribute('href') ?? '').catch((err) => log.error('Open link failed:', err));
    }
  });
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && shown()) close();
  });

  return { button, modal, open, close, update: runUpdate, rows: () => rows };
}
