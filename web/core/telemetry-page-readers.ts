// Telemetry pages read off the page's thread, for one download: a page of the largest fleets is some 11 MB of JSON
// and takes the engine about as long to read as the service takes to send it. Read on the page's thread, the next
// page's bytes wait behind the read (the browser hands a body over on that thread), the store of the page before
// waits too, and the race build after waits for all of it. Here each page goes to a worker with its own engine as
// soon as it is in, and the page's thread only stores what comes back, in order.
import { CellRows, type CellPart } from './cell-rows';
import type { TelemetryPage } from './telemetry-records';
import type { WorkerLike } from './worker-like';

/** Where the bundle puts the readers' script, beside index.html (so same-origin in the browser and the host). */
export const PAGE_READER_SCRIPT = 'telemetry-page-worker.js';
/** Workers of one download: a page is read while the next one arrives and the one before is stored. */
export const PAGE_READER_WORKERS = 2;

/** A page's bytes to read, by the id its answer carries. */
export interface PageReadPost {
  id: number;
  bytes: Uint8Array;
}

/**
 * The page read: its members as the checked read gives them, `Rows` null where the rows come as `cells` (the parts
 * of a `CellRows` and its texts); `failed` where the worker could not read it (the page's thread reads it then, and
 * says why in its own words if it cannot either).
 */
export type PageReadReply =
  | { id: number; page: TelemetryPage; cells: { parts: Omit<CellPart, 'first'>[]; texts: string[] } | null }
  | { id: number; failed: true };

/** What the readers need of a worker. */
export type PageWorkerLike = WorkerLike<PageReadPost, PageReadReply>;

/** Pages read off the page's thread; `read` settles with null where the page's thread must read the page itself. */
export interface TelemetryPageReaders {
  read(bytes: Uint8Array): Promise<TelemetryPage | null>;
  close(): void;
}

/** The page a reply describes, its rows made `CellRows` again. */
export function pageOfReply(reply: PageReadReply): TelemetryPage | null {
  if ('failed' in reply) return null;
  const page = reply.page;
  if (reply.cells) page.Rows = new CellRows(reply.cells.parts, reply.cells.texts);
  return page;
}

/**
 * The reply for a page read in a worker, with the buffers it hands over: each array's own buffer goes across, one
 * that is a view of a larger buffer is copied first (handing the larger one over would send all of it).
 */
export function replyOfPage(id: number, page: TelemetryPage): { reply: PageReadReply; transfer: ArrayBuffer[] } {
  const rows = page.Rows as unknown;
  if (!(rows instanceof CellRows)) return { reply: { id, page, cells: null }, transfer: [] };
  const transfer: ArrayBuffer[] = [];
  const own = <T extends Uint32Array | Uint8Array | Float64Array | Int32Array>(a: T): T => {
    const b = a.byteOffset === 0 && a.byteLength === a.buffer.byteLength ? a : (a.slice() as T);
    if (!transfer.includes(b.buffer as ArrayBuffer)) transfer.push(b.buffer as ArrayBuffer);
    return b;
  };
  const parts = rows.parts.map((p) => ({ count: own(p.count), kind: own(p.kind), number: own(p.number), text: own(p.text) }));
  return { reply: { id, page: { ...page, Rows: null as never }, cells: { parts, texts: rows.texts } }, transfer };
}

/**
 * `count` workers opened by `open`, each page given to the next in turn. The page's bytes are copied across, not
 * handed over, so that the page's thread still has them where a worker fails; a worker that fails once takes no
 * more pages, and with none left every read settles with null.
 */
export function pageReaders(open: () => PageWorkerLike, count = PAGE_READER_WORKERS): TelemetryPageReaders {
  const pending = new Map<number, (page: TelemetryPage | null) => void>();
  const owner = new Map<number, PageWorkerLike>();
  const live: PageWorkerLike[] = [];
  let nextId = 1;
  let turn = 0;
  const drop = (w: PageWorkerLike): void => {
    const at = live.indexOf(w);
    if (at >= 0) live.splice(at, 1);
    w.terminate();
    for (const [id, by] of owner) {
      if (by !== w) continue;
      owner.delete(id);
      pending.get(id)?.(null);
      pending.delete(id);
    }
  };
  for (let i = 0; i < count; i++) {
    let w: PageWorkerLike;
    try {
      w = open();
    } catch {
      // No worker (a platform or a page setting that refuses them): the page's thread reads.
      break;
    }
    w.onmessage = (ev) => {
      const settle = pending.get(ev.data.id);
      pending.delete(ev.data.id);
      owner.delete(ev.data.id);
      settle?.(pageOfReply(ev.data));
    };
    w.onerror = (ev) => {
      ev.preventDefault?.();
      drop(w);
    };
    live.push(w);
  }
  return {
    read(bytes) {
      if (live.length === 0) return Promise.resolve(null);
      const w = live[turn++ % live.length];
      const id = nextId++;
      return new Promise<TelemetryPage | null>((resolve) => {
        pending.set(id, resolve);
        owner.set(id, w);
        try {
          w.postMessage({ id, bytes });
        } catch {
          drop(w);
        }
      });
    },
    close() {
      for (const w of [...live]) drop(w);
      for (const settle of pending.values()) settle(null);
      pending.clear();
    },
  };
}

/** The page's readers where the platform has workers; null elsewhere (the page's thread reads). */
export function pageWorkerReaders(): TelemetryPageReaders | null {
  if (typeof Worker !== 'function') return null;
  return pageReaders(() => new Worker(PAGE_READER_SCRIPT) as unknown as PageWorkerLike);
}
