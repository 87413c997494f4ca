// The header's controls: load an event by its replay-viewer link, open a saved race file, clear everything, and
// the loading overlay that covers the page while a load runs. The loading itself is the playback service's.
import type { StateStore } from '../core/state-store';
import type { RegattaInfoRecord } from '../core/telemetry-records';
import { engineSettled, engineStarting } from '../engine/engine';
import { parseRaceFile } from '../core/read-race-file';
import { EXAMPLE_VIEWER_LINK, parseViewerLink } from './viewer-link';

export const CONNECTING_TEXT = '📡 Connecting to Vakaros servers...';
export const READY_TEXT = 'READY TO LOAD REGATTA';
export const OPEN_FILE_LABEL = '📄 Open File';
export const LOAD_LABEL = 'Load';
export const ENGINE_STARTING_TEXT = '⏳ Starting the analysis engine…';
const BUSY_FILE_LABEL = '⏳ Loading...';
const RACE_FILE_FILTERS = [{ name: 'Selvane Archives & JSON', extensions: ['json'] }];

/** The playback service as the header uses it. */
export interface HeaderStreamService {
  /** Loads an event; `info` becomes `regattaInfo` once the event's summary was read. */
  loadAndStart(eventId: string, division: string | null, info?: RegattaInfoRecord | null): Promise<void>;
  clearCache(purge?: boolean, forgetOverridesOnScreen?: boolean): void;
  /** Restores an exported race file; absent until race files can be read back. Settles false when the file was
   * refused and the race on screen kept. */
  loadFromJSON?: (data: unknown, path: string | null) => unknown;
}

/** The host's picker and file reading, present only inside the desktop host. */
export interface HeaderHost {
  openFile(options: { multiple: false; filters: { name: string; extensions: string[] }[] }): Promise<string | string[] | null>;
  readBytes(path: string): Promise<Uint8Array>;
}

export interface HeaderDeps {
  document: Document;
  store: Pick<StateStore, 'get' | 'set' | 'subscribe'>;
  streamService: HeaderStreamService;
  /** The host's services, asked at each use; null in a browser. */
  host: () => HeaderHost | null;
  alert: (message: string) => void;
}

export type LoadEvent = (eventId: string, division: string | null, info?: RegattaInfoRecord | null) => Promise<void>;

export interface LibraryMeta {
  eventName?: string;
  class?: string;
  venue?: string;
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** Fills the header's event read-out: a first text and, muted, "| " and a second text. Both are shown literally. */
export function showEventReadout(doc: Document, first: string, second: string): void {
  const el = doc.querySelector<HTMLElement>('.header-event-info');
  if (!el) return;
  const muted = doc.createElement('span');
  muted.style.cssText = 'color: var(--text-muted); font-weight: 400; font-size: 1.2rem;';
  muted.textContent = `| ${second}`;
  el.replaceChildren(doc.createTextNode(`${first} `), muted);
}

/**
 * Runs `task`, which needs the engine, once the engine's start has ended. Until then the loading overlay shows and
 * says the engine is starting, so that a control used early waits instead of failing; the overlay hides again when
 * the task ends and no load is under way.
 */
export async function afterEngineStart<T>(deps: Pick<HeaderDeps, 'document' | 'store'>, task: () => Promise<T>): Promise<T> {
  if (!engineStarting()) return task();
  const overlay = deps.document.getElementById('loading-overlay');
  deps.store.set('loadingMessage', ENGINE_STARTING_TEXT);
  if (overlay) overlay.style.display = 'flex';
  try {
    await engineSettled();
    return await task();
  } finally {
    if (overlay && deps.store.get('apiStatus') !== 'loading') overlay.style.display = 'none';
  }
}

/** The one load routine of the page; the playback service reports its own failures, so this never rejects. */
export function createLoadEvent(service: HeaderStreamService, deps: Pick<HeaderDeps, 'document' | 'store'>): LoadEvent {
  return (eventId, division, info) => afterEngineStart(deps, () => service.loadAndStart(eventId, division, info ?? null));
}

/** The race library's load callback: the same start as the Load button, with the library's own names. */
export function createOnLoad(deps: HeaderDeps, loadEvent: LoadEvent) {
  // The header, the event's names and the loading read-out change only once the event could be read.
  return (eventId: string, division: string, meta: LibraryMeta = {}): Promise<void> =>
    loadEvent(eventId, division, {
      eventId,
      division,
      eventName: meta.eventName || `${division} Regatta`,
      class: meta.class || division,
      venue: meta.venue || '',
    });
}

export function installLoadButton(deps: HeaderDeps, loadEvent: LoadEvent): void {
  const doc = deps.document;
  const button = doc.getElementById('load-url-btn') as HTMLButtonElement | null;
  const input = doc.getElementById('vakaros-url-input') as HTMLInputElement | null;
  if (!button || !input) return;
  button.addEventListener('click', async () => {
    const text = input.value.trim();
    if (!text) return;
    let link: ReturnType<typeof parseViewerLink>;
    try {
      link = parseViewerLink(text);
    } catch (err) {
      // Refused before anything changed.
      deps.alert(`Invalid Vakaros URL. ${(err as Error).message}`);
      return;
    }
    if (!link) {
      deps.alert(`Invalid Vakaros URL. Please paste a valid URL like: ${EXAMPLE_VIEWER_LINK}`);
      return;
    }
    button.disabled = true;
    button.textContent = 'Loading...';
    try {
      await loadEvent(link.eventId, link.division, {
        eventId: link.eventId,
        division: link.division,
        eventName: `${link.division} Regatta`,
        class: link.division,
        venue: '',
      });
    } finally {
      button.disabled = false;
      button.textContent = LOAD_LABEL;
    }
  });
  // Enter loads, as in an address bar; a load under way (the button disabled) is not started again.
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    if (!button.disabled) button.click();
  });
}

interface RaceFileMeta {
  division?: unknown;
  eventId?: unknown;
}

function showFileReadout(doc: Document, data: unknown, origin: string): void {
  const meta = (data as { meta?: RaceFileMeta } | null)?.meta;
  if (!meta || typeof meta !== 'object') return;
  showEventReadout(doc, String(meta.division || 'Race'), `${String(meta.eventId || 'Imported')} (${origin})`);
}

/** Opens the file; the header names it only once it is the race on screen (a refused file changes nothing). */
async function loadRaceFile(doc: Document, service: HeaderStreamService, data: unknown, path: string | null, origin: string): Promise<void> {
  if (typeof service.loadFromJSON !== 'function') throw new Error('race files cannot be opened in this build');
  if ((await service.loadFromJSON(data, path)) !== false) showFileReadout(doc, data, origin);
}

export function installOpenFile(deps: HeaderDeps): void {
  const doc = deps.document;
  const button = doc.getElementById('load-file-btn') as HTMLButtonElement | null;
  const input = doc.getElementById('file-input') as HTMLInputElement | null;
  const { store, streamService: service } = deps;
  const busy = (message: string) => {
    if (button) {
      button.textContent = BUSY_FILE_LABEL;
      button.disabled = true;
    }
    store.set('loadingMessage', message);
  };
  const idle = () => {
    if (!button) return;
    button.textContent = OPEN_FILE_LABEL;
    button.disabled = false;
  };

  button?.addEventListener('click', async () => {
    const layer = doc.getElementById('database-modal');
    if (layer) layer.style.display = 'none';
    const host = deps.host();
    if (!host) {
      input?.click();
      return;
    }
    const picked = await host.openFile({ multiple: false, filters: RACE_FILE_FILTERS });
    const path = Array.isArray(picked) ? (picked[0] ?? null) : picked;
    if (!path) return;
    busy('📂 Reading archive / JSON file from SSD...');
    try {
      const bytes = await host.readBytes(path);
      await afterEngineStart(deps, async () => {
        // Read from the bytes: a large race file is more text than one string can hold.
        const data: unknown = parseRaceFile(bytes);
        await loadRaceFile(doc, service, data, path, 'from SSD');
      });
    } catch (err) {
      console.error('Native file load failed:', err);
      deps.alert(`Failed to load archive: ${errorText(err)}`);
    } finally {
      idle();
      store.set('loadingMessage', null);
    }
  });

  input?.addEventListener('change', async () => {
    const file = input.files?.[0];
    if (!file) return;
    busy('📂 Reading saved JSON file...');
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      deps.alert('Failed to read file.');
      idle();
      input.value = '';
      return;
    }
    try {
      await afterEngineStart(deps, async () => {
        const data: unknown = parseRaceFile(bytes);
        await loadRaceFile(doc, service, data, null, 'from file');
      });
    } catch (err) {
      deps.alert(`Failed to parse file: ${errorText(err)}`);
    } finally {
      idle();
      // Emptied so that choosing the same file again loads it again.
      input.value = '';
    }
  });
}

export function installClearCache(deps: HeaderDeps): void {
  const doc = deps.document;
  doc.getElementById('clear-cache-btn')?.addEventListener('click', () => {
    deps.streamService.clearCache(true, true);
    const info = doc.querySelector<HTMLElement>('.header-event-info');
    if (info) info.textContent = READY_TEXT;
    const input = doc.getElementById('vakaros-url-input') as HTMLInputElement | null;
    if (input) input.value = '';
    deps.store.set('loadingMessage', '🗑️ Cache and overrides cleared. Ready for new regatta.');
  });
}

/** The overlay shows while a load runs; its text follows the loaders' progress and keeps the last one. */
export function installLoadingOverlay(deps: Pick<HeaderDeps, 'document' | 'store'>): void {
  const overlay = deps.document.getElementById('loading-overlay');
  const status = deps.document.getElementById('loading-status-text');
  deps.store.subscribe('apiStatus', (value) => {
    if (overlay) overlay.style.display = value === 'loading' ? 'flex' : 'none';
  });
  deps.store.subscribe('loadingMessage', (text) => {
    if (status && text) status.textContent = text;
  });
}
