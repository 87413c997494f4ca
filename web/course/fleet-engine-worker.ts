// The page's side of the fleet-derived course engine's worker (web/engine/fleet-course-worker.ts, bundled beside
// index.html): the page turns the race's tracks into the engine's columns, posts them, and gets the view back
// while it goes on running. A worker is started for a run and ended once no run waits on it, so the engine's
// memory is given back; the page keeps the last view and its inputs' digest.
import type { EngineFacts, EngineView } from '../engine/fleet-course';
import { errorText, type FleetWorkerPost, type FleetWorkerReply } from '../engine/fleet-course-runs';
import type { TrackTable } from '../core/race-records';
import type { WorkerLike as GenericWorkerLike } from '../core/worker-like';
import { engineFacts, engineTrackInputs } from './fleet-engine';

/** Where the bundle puts the worker's script, beside index.html (so same-origin in the browser and the host). */
export const FLEET_WORKER_SCRIPT = 'fleet-engine-worker.js';

/**
 * The longest the page spends posting a run before it lets other tasks run: short, since on a busy machine a slice
 * takes several times its own work in wall time.
 */
const SLICE_MS = 8;

/** What the page needs of a worker. */
export type WorkerLike = GenericWorkerLike<FleetWorkerPost, FleetWorkerReply>;

/** The engine in a worker: `run` settles with the view, or fails with the engine's own message. */
export class FleetEngineWorker {
  private worker: WorkerLike | null = null;
  private readonly pending = new Map<number, { resolve: (v: EngineView) => void; reject: (e: Error) => void }>();
  private nextId = 1;
  // The last view and the digest of its inputs: a run on the same inputs answers with it.
  private last: { key: string; view: EngineView } | null = null;

  constructor(
    private readonly open: () => WorkerLike,
    private readonly yieldToPage: () => Promise<void> = () => new Promise((r) => setTimeout(r, 0)),
  ) {}

  /**
   * Posts the run track by track, giving the page its turn whenever a slice of posts has taken SLICE_MS, and settles
   * with the worker's answer.
   */
  async run(tracks: TrackTable, facts: Partial<EngineFacts>): Promise<{ app: EngineView }> {
    const id = this.nextId++;
    const worker = this.started();
    const answer = new Promise<EngineView>((resolve, reject) => this.pending.set(id, { resolve, reject }));
    // Awaited below, once every part is posted; a failure meanwhile is not an unhandled one.
    answer.catch(() => {});
    try {
      // Not in the caller's task (the end of a race build): its own tasks from the start.
      await this.yieldToPage();
      let slice = performance.now();
      for (const track of engineTrackInputs(tracks)) {
        if (this.worker !== worker) break;
        // The stage codes are made for the post and handed over; the columns stay the page's own and are copied.
        worker.postMessage({ id, track }, [track.stage.buffer]);
        if (performance.now() - slice > SLICE_MS) {
          await this.yieldToPage();
          slice = performance.now();
        }
      }
      if (this.worker === worker) worker.postMessage({ id, facts: engineFacts(facts), lastKey: this.last?.key ?? null });
    } catch (err) {
      this.answer({ id, error: errorText(err) });
    }
    return { app: await answer };
  }

  private started(): WorkerLike {
    if (this.worker) return this.worker;
    const w = this.open();
    w.onmessage = (ev) => this.answer(ev.data);
    // The script did not load or the worker died: every run waiting fails.
    w.onerror = (ev) => {
      ev.preventDefault?.();
      if (this.worker !== w) return;
      const why = new Error(`the course engine worker stopped: ${ev.message || 'its script did not load'}`);
      const waiting = [...this.pending.values()];
      this.pending.clear();
      this.end();
      for (const p of waiting) p.reject(why);
    };
    this.worker = w;
    return w;
  }

  private end(): void {
    this.worker?.terminate();
    this.worker = null;
  }

  private answer(reply: FleetWorkerReply): void {
    const p = this.pending.get(reply.id);
    if (!p) return;
    this.pending.delete(reply.id);
    if (this.pending.size === 0) this.end();
    if ('error' in reply) {
      p.reject(new Error(reply.error));
    } else if ('view' in reply) {
      this.last = { key: reply.key, view: reply.view };
      p.resolve(reply.view);
    } else if (this.last) {
      p.resolve(this.last.view);
    } else {
      p.reject(new Error('the course engine worker answered with a view it never sent'));
    }
  }
}

/** The page's one engine worker, loaded from the script beside the page. */
export function pageFleetEngineWorker(): FleetEngineWorker {
  return new FleetEngineWorker(() => new Worker(FLEET_WORKER_SCRIPT) as unknown as WorkerLike);
}
