// The header's "⛵ Session" button: pick device sessions, name the boats, and replay them as race 1 of a
// one-race "Session" event through the playback service's ordinary build.
import { outOfRangeNote } from '../core/geo';
import { escapeHtml } from '../core/html';
import {
  FIRST_SESSION_SN,
  loadSessionFleet,
  readSessionFile,
  refusalReason,
  sessionBaseName,
  type PickedFile,
  type SessionFleetService,
  type SessionFleetStore,
  type SessionParse,
} from './session-files';
import { engineSettled } from '../engine/engine';
import type { SessionMeta } from '../engine/import';
import { BG_DEEP, BORDER, LIGHT_TEXT, MUTED } from '../ui/palette';

/** The host's file services as the import needs them; absent in a plain browser. */
export interface SessionHost {
  openFiles(options: { multiple: true; filters: { name: string; extensions: string[] }[] }): Promise<string[] | null>;
  readBytes(path: string): Promise<Uint8Array>;
}

export interface SessionImportService extends SessionFleetService {
  loadRace(raceIndex: number): Promise<unknown>;
  isLoaded?: boolean;
  currentTs?: number;
  seek?(ts: number): void;
}

/** The store as the import uses it; `state` lets a failed import put every value back. */
export interface SessionImportStore extends SessionFleetStore {
  readonly state?: Map<string, unknown>;
}

export interface SessionImportDeps {
  streamService: SessionImportService | null | undefined;
  store: SessionImportStore;
  /** The host's services when the page runs inside it. */
  host?: SessionHost | null;
  document?: Document;
  alert?: (message: string) => void;
  setTimeout?: (fn: () => void, ms: number) => unknown;
}

export const SESSION_FILTERS = [
  { name: 'Session file', extensions: ['vkx', 'json'] },
  { name: 'Vakaros Atlas session', extensions: ['vkx'] },
  { name: 'Ostrand Tracker session', extensions: ['json'] },
];

const thousands = (n: number): string => n.toLocaleString();
const plural = (n: number, word: string): string => `${n} ${word}${n > 1 ? 's' : ''}`;
const minutesOf = (start: number | null | undefined, end: number | null | undefined): string =>
  start != null && end != null ? (Math.round((end - start) / 60000)).toString() : '?';

export function pickFilesInBrowser(accept: string, doc: Document = document): Promise<PickedFile[] | null> {
  return new Promise((resolve) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.multiple = true;
    input.style.display = 'none';
    let settled = false;
    const settle = (v: PickedFile[] | null) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(v);
    };
    input.addEventListener('change', async () => {
      const files = Array.from(input.files ?? []);
      if (files.length === 0) return settle(null);
      const out: PickedFile[] = [];
      for (const f of files) out.push({ name: f.name, buffer: await f.arrayBuffer() });
      settle(out);
    });
    input.addEventListener('cancel', () => settle(null));
    doc.body.appendChild(input);
    input.click();
  });
}

export interface NamingEntry {
  suggested: string;
  meta: SessionMeta;
}

export function askBoatNames(entries: NamingEntry[], doc: Document = document): Promise<string[] | null> {
  return new Promise((resolve) => {
    const layer = doc.createElement('div');
    layer.className = 'fleet-name-layer';
    layer.style.cssText =
      'position:fixed;inset:0;z-index:100000;background:rgba(0,0,0,0.6);display:flex;align-items:center;justify-content:center;';
    const lines = entries
      .map((e, i) => {
        const m = e.meta;
        const rate = m.logRateHz ?? m.actualRateHz;
        const facts = `${escapeHtml(e.suggested)} · ${thousands(m.sampleCount)} pts · ${minutesOf(m.startTs, m.endTs)} min · ${
          rate != null ? Math.round(rate) : '?'
        } Hz`;
        return `<div style="display:flex;gap:10px;align-items:center;margin:6px 0;">
<input class="fleet-name-in" data-i="${i}" value="${escapeHtml(e.suggested)}" style="flex:0 0 180px;padding:6px 8px;border-radius:6px;border:1px solid var(--border, ${BORDER});background:${BG_DEEP};color:${LIGHT_TEXT};font-weight:700;">
<span style="color:${MUTED};font-size:0.8rem;">${facts}</span></div>`;
      })
      .join('');
    layer.innerHTML = `<div class="fleet-name-box" style="width:min(560px,92vw);max-height:86vh;overflow:auto;background:var(--panel-bg, #111827);color:${LIGHT_TEXT};border:1px solid var(--border, ${BORDER});border-radius:12px;padding:18px 20px;box-shadow:0 20px 60px rgba(0,0,0,0.5);">
<h3 style="margin:0 0 8px;">Name the boats</h3>
<p style="margin:0 0 10px;color:${MUTED};font-size:0.85rem;line-height:1.4;">A Vakaros <code>.vkx</code> carries no sail number, only the device serial; an Ostrand Tracker<br>
<code>.json</code> carries the session name, which is guessed at below. Either way, give each<br>
boat the sail number you want on the map, in the standings and in exports.<br>
These boats load together as one fleet on the same course.</p>
${lines}
<div style="display:flex;justify-content:flex-end;gap:8px;margin-top:14px;">
<button class="fleet-cancel" style="padding:7px 14px;border-radius:6px;cursor:pointer;">Cancel</button>
<button class="fleet-ok" style="padding:7px 14px;border-radius:6px;cursor:pointer;font-weight:bold;">Load fleet</button></div></div>`;
    const settle = (v: string[] | null) => {
      layer.remove();
      resolve(v);
    };
    const names = () =>
      Array.from(layer.querySelectorAll<HTMLInputElement>('.fleet-name-in')).map((input) => {
        const i = Number(input.dataset.i);
        const typed = input.value.trim().replace(/ {2,}/g, ' ');
        return typed || entries[i].suggested;
      });
    layer.querySelector('.fleet-ok')?.addEventListener('click', () => settle(names()));
    layer.querySelector('.fleet-cancel')?.addEventListener('click', () => settle(null));
    layer.addEventListener('click', (e) => {
      if (e.target === layer) settle(null);
    });
    layer.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        settle(names());
      } else if (e.key === 'Escape') {
        e.preventDefault();
        settle(null);
      }
    });
    doc.body.appendChild(layer);
    const first = layer.querySelector<HTMLInputElement>('.fleet-name-in');
    first?.focus();
    first?.select();
  });
}

interface Readable {
  parsed: SessionParse;
  suggested: string;
}

/**
 * What the page held before an import wrote the session's event: a failed build puts it back, values and caches,
 * and brings the race that was on screen back from its snapshot, so nothing of the half-built session stays.
 */
function rememberPage(service: SessionImportService, store: SessionImportStore): () => Promise<void> {
  const values = store.state ? new Map(store.state) : null;
  const was = {
    eventId: service.currentEventId,
    division: service.currentDivision,
    rows: new Map(service.raceRowsCache ?? []),
    fields: new Map(service.raceFieldsCache ?? []),
    analytics: new Map(service.analyticsCache ?? []),
    loaded: service.isLoaded === true,
    ts: service.currentTs,
  };
  return async () => {
    service.currentEventId = was.eventId;
    service.currentDivision = was.division;
    service.raceRowsCache = was.rows;
    service.raceFieldsCache = was.fields;
    service.analyticsCache = was.analytics;
    if (values && store.state) {
      for (const key of new Set([...store.state.keys(), ...values.keys()])) {
        if (key !== 'loadingMessage' && store.state.get(key) !== values.get(key)) store.set(key, values.get(key));
      }
    }
    const index = Number(values?.get('activeRaceIndex') ?? 0);
    if (was.loaded && was.analytics.has(index)) {
      await service.loadRace(index);
      if (typeof was.ts === 'number' && service.seek) service.seek(was.ts);
    }
  };
}

/** Runs one import; resolves when it has ended, whatever the outcome. */
export async function runSessionImport(deps: SessionImportDeps, button: HTMLButtonElement): Promise<void> {
  const doc = deps.document ?? document;
  const alertUser = deps.alert ?? ((m: string) => window.alert(m));
  const later = deps.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const service = deps.streamService!;
  const store = deps.store;
  const label = button.textContent;
  try {
    let files: PickedFile[] | null;
    const busy = (n: number) => {
      button.textContent = '⏳ Reading…';
      button.disabled = true;
      store.set('loadingMessage', `📁 Reading ${n} session file${n > 1 ? 's' : ''}…`);
    };
    if (deps.host) {
      const paths = await deps.host.openFiles({ multiple: true, filters: SESSION_FILTERS });
      if (!paths || paths.length === 0) return;
      busy(paths.length);
      files = [];
      for (const path of paths) files.push({ name: path, buffer: await deps.host.readBytes(path) });
    } else {
      files = await pickFilesInBrowser('.vkx,.json', doc);
      if (!files || files.length === 0) return;
      busy(files.length);
    }

    // The engine reads the sessions: files picked while it still starts wait for it.
    await engineSettled();
    const readable: Readable[] = [];
    const refused: string[] = [];
    for (const file of files) {
      let r: Readable;
      try {
        r = readSessionFile(file);
      } catch (e) {
        refused.push(`${sessionBaseName(file.name)}: ${(e as Error).message}`);
        continue;
      }
      const reason = refusalReason(r.parsed);
      if (reason) refused.push(`${r.suggested}: ${reason}`);
      else readable.push(r);
    }
    if (readable.length === 0) {
      throw new Error(`None of the selected files could be read:\n\n${refused.map((t) => `• ${t}`).join('\n')}`);
    }

    const names = await askBoatNames(readable.map((r) => ({ suggested: r.suggested, meta: r.parsed.meta })), doc);
    if (!names) {
      store.set('loadingMessage', null);
      return;
    }
    const points = readable.reduce((n, r) => n + r.parsed.meta.sampleCount, 0);
    store.set('loadingMessage', `📁 ${plural(readable.length, 'boat')}, ${thousands(points)} points — building tracks…`);
    const putBack = rememberPage(service, store);
    let summary: ReturnType<typeof loadSessionFleet>;
    try {
      summary = loadSessionFleet(
        service,
        store,
        readable.map((r, i) => ({ parsed: r.parsed, boatName: names[i], sn: FIRST_SESSION_SN + i })),
      );
      // Success is reported only for a race that was built; a failed build reaches the user as an error.
      const built = await service.loadRace(0);
      if (built === false) throw new Error('The race could not be built from these sessions; the console has the reason.');
    } catch (err) {
      await putBack();
      throw err;
    }

    const starts = readable.map((r) => r.parsed.meta.startTs).filter((t): t is number => t != null);
    const ends = readable.map((r) => r.parsed.meta.endTs).filter((t): t is number => t != null);
    const overlap = readable.length < 2 || !(Math.max(...starts) > Math.min(...ends));
    const sources = readable.map((r) => (r.parsed.meta.source === 'ostrand' ? 'Ostrand' : 'Atlas'));
    const sourceLabel = sources.every((s) => s === sources[0]) ? sources[0] : 'mixed';

    const info = doc.querySelector('.header-event-info');
    if (info) {
      const muted = 'color: var(--text-muted); font-weight: 400; font-size: 0.85em;';
      info.innerHTML =
        readable.length > 1
          ? `Imported fleet <span style="${muted}">| ${readable.length} boats · ${sourceLabel}</span>`
          : `${escapeHtml(names[0])} <span style="${muted}">| ${sourceLabel} session</span>`;
    }

    const minutes = minutesOf(summary.startTs, summary.endTs);
    let text =
      readable.length > 1
        ? `✅ Fleet loaded: ${readable.length} boats, ${thousands(summary.rows)} points over ${minutes} min` +
          `${summary.gunTs != null ? ' · gun from race timer' : ''}. Right-click the map to place marks.`
        : `✅ ${names[0]}: ${thousands(summary.rows)} points over ${minutes} min. Right-click the map to place marks.`;
    if (refused.length) text += `\n⚠️ Skipped ${refused.length}: ${refused.join('; ')}`;
    const outOfRange = readable.reduce((n, r) => n + (Number(r.parsed.meta.outOfRangePoints) || 0), 0);
    if (outOfRange) text += `\n⚠️ ${outOfRangeNote(outOfRange)}.`;
    if (!overlap) text += '\n⚠️ These tracks do not overlap in time — check they are from the same race.';
    const trackers = readable.filter((r) => r.parsed.meta.source === 'ostrand');
    if (trackers.length) {
      const gap = Math.max(...trackers.map((r) => Number(r.parsed.meta.longestGapSec) || 0));
      const noFix = trackers.reduce((n, r) => n + (Number(r.parsed.meta.pointsWithoutFix) || 0), 0);
      text +=
        `\nℹ️ ${plural(trackers.length, 'Ostrand session')}: position, COG and SOG only — no heel, trim or compass heading. ` +
        `Longest gap ${gap}s${noFix ? `, ${thousands(noFix)} points without a COG fix` : ''}. ` +
        'Wind comes from the fleet\'s own tacks, not from the file.';
    }
    store.set('loadingMessage', text);
    later(() => store.set('loadingMessage', null), 13000);
    console.log('📁 Session fleet loaded:', summary, sources, refused, overlap);
  } catch (e) {
    console.error('VKX import failed:', e);
    alertUser(`Could not open the session:\n\n${(e as Error).message}`);
    store.set('loadingMessage', null);
  } finally {
    button.textContent = label;
    button.disabled = false;
  }
}

export function installSessionImport(deps: SessionImportDeps): void {
  const doc = deps.document ?? document;
  const button = doc.getElementById('btn-import-session') as HTMLButtonElement | null;
  if (!button || !deps.streamService) return;
  button.addEventListener('click', () => {
    if (button.disabled) return;
    void runSessionImport(deps, button);
  });
}
