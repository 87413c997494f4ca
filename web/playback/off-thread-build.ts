// A race built off the page's thread, for one download: each telemetry page's columns go to a worker with its own
// engine as soon as the page is stored, the worker feeds them to that engine (`RaceRowFeed`: the rows gathered by
// device there while the later pages download), and builds the race there once the last page is in. The page's
// thread keeps its row store and only turns each page's rows into columns; the worker's memory goes with it after the
// build.
import type { WorkerLike } from '../core/worker-like';
import type { Engine } from '../engine/engine';
import { buildRace, RaceRowFeed, type ColumnarRows, type RaceBuildRequest, type RaceBuildResult } from '../engine/playback';

/** Where the bundle puts the builder's script, beside index.html. */
export const OFF_THREAD_BUILD_SCRIPT = 'race-build-worker.js';

/** What the page posts: the race's fields, each stored page's columns (`rowsToColumns` of it), then the build. */
export type OffThreadPost =
  | { kind: 'fields'; fields: string[] }
  | { kind: 'columns'; rows: ColumnarRows }
  | { kind: 'build'; request: Omit<RaceBuildRequest, 'rowCount' | 'columns'>; rows: number };

/** The build, or why there is none (the page's thread builds then). */
export type OffThreadReply = { kind: 'built'; result: RaceBuildResult } | { kind: 'failed'; why: string };

/** What the builder needs of a worker. */
export type BuildWorkerLike = WorkerLike<OffThreadPost, OffThreadReply>;

/** One download's build off the page's thread. `build` settles with null where the page's thread must build. */
export interface OffThreadBuild {
  /** The race's fields, before its first page. */
  fields(fields: string[]): void;
  /** A stored page's columns; false where the builder cannot take them (it is closed). */
  page(rows: ColumnarRows): boolean;
  /** The race built from every page given (`rows` of them in all), or null. */
  build(request: Omit<RaceBuildRequest, 'rowCount' | 'columns'>, rows: number): Promise<RaceBuildResult | null>;
  close(): void;
}

/** The builder in the worker `open` makes; null where none can be made. */
export function offThreadBuild(open: () => BuildWorkerLike): OffThreadBuild | null {
  let worker: BuildWorkerLike | null;
  try {
    worker = open();
  } catch {
    // No worker (a platform or a page setting that refuses them): the page's thread builds.
    return null;
  }
  let settle: ((r: RaceBuildResult | null) => void) | null = null;
  const close = (): void => {
    worker?.terminate();
    worker = null;
    settle?.(null);
    settle = null;
  };
  const post = (m: OffThreadPost): boolean => {
    if (!worker) return false;
    try {
      worker.postMessage(m);
      return true;
    } catch {
      close();
      return false;
    }
  };
  worker.onmessage = (ev) => {
    const s = settle;
    settle = null;
    s?.(ev.data.kind === 'built' ? ev.data.result : null);
  };
  worker.onerror = (ev) => {
    ev.preventDefault?.();
    close();
  };
  return {
    fields: (fields) => void post({ kind: 'fields', fields }),
    // Copied across, not handed over: a column may be the row store's own.
    page: (rows) => post({ kind: 'columns', rows }),
    build(request, rows) {
      if (!worker || settle) return Promise.resolve(null);
      return new Promise<RaceBuildResult | null>((resolve) => {
        settle = resolve;
        if (!post({ kind: 'build', request, rows })) resolve(null);
      });
    },
    close,
  };
}

/** The page's builder where the platform has workers; null elsewhere. */
export function offThreadBuildWorker(): OffThreadBuild | null {
  if (typeof Worker !== 'function') return null;
  return offThreadBuild(() => new Worker(OFF_THREAD_BUILD_SCRIPT) as unknown as BuildWorkerLike);
}

/** The buffers of a result's typed arrays, handed over with it. */
function resultBuffers(r: RaceBuildResult): ArrayBuffer[] {
  const out = new Set<ArrayBuffer>();
  const add = (a: ArrayBufferView | undefined) => {
    if (a) out.add(a.buffer as ArrayBuffer);
  };
  for (const t of r.tracks) {
    for (const a of Object.values(t.fixes)) add(a);
    add(t.legDistMeters);
    add(t.legVmg);
    add(t.legMadeGoodMeters);
  }
  return [...out];
}

/** What the worker's side needs of its global scope. */
export interface BuildScopeLike {
  onmessage: ((ev: MessageEvent<OffThreadPost>) => void) | null;
  postMessage(reply: OffThreadReply, transfer?: ArrayBuffer[]): void;
}

/**
 * The worker's side: every post handled in order, once the engine is in (`engine` settles with it, or undefined
 * where it could not load: every build then fails, and the page's thread builds).
 */
export function serveOffThreadBuilds(scope: BuildScopeLike, engine: Promise<Engine | undefined>): void {
  let feed: RaceRowFeed | null = null;
  let fields: string[] | null = null;
  let failed: string | null = null;
  let queue: Promise<void> = Promise.resolve();
  const handle = (own: Engine | undefined, m: OffThreadPost): void => {
    if (m.kind === 'fields') {
      fields = m.fields;
      return;
    }
    if (m.kind === 'columns') {
      if (failed) return;
      if (!own) throw new Error('no engine');
      if (!fields) throw new Error('columns before fields');
      feed ??= new RaceRowFeed(own, fields);
      feed.addColumns(m.rows);
      return;
    }
    if (failed || !feed || !own) return scope.postMessage({ kind: 'failed', why: failed ?? 'nothing fed' });
    if (feed.rows !== m.rows) return scope.postMessage({ kind: 'failed', why: `${feed.rows} rows fed of ${m.rows}` });
    const result = buildRace({ ...m.request, ...feed.rowsOfRequest() }, own);
    feed.close();
    feed = null;
    scope.postMessage({ kind: 'built', result }, resultBuffers(result));
  };
  scope.onmessage = (ev) => {
    queue = queue.then(async () => {
      const own = await engine;
      try {
        handle(own, ev.data);
      } catch (err) {
        failed ??= err instanceof Error ? err.message : String(err);
        if (ev.data.kind === 'build') scope.postMessage({ kind: 'failed', why: failed });
      }
    });
  };
}
