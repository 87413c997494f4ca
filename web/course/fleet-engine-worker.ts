// The page's side of the fleet-derived course engine's worker (web/engine/fleet-course-worker.ts, bundled beside
// index.html): the page turns the race's tracks into the engine's columns, posts them, and gets the view back
// while it goes on running. The worker starts on the first run and stays for the page's life.
import type { EngineFacts, EngineView } from '../engine/fleet-course';
import type { FleetWorkerReply, FleetWorkerRequest } from '../engine/fleet-course-runs';
import type { TrackTable } from '../playback/types';
import { engineFacts, engineTracks } from './fleet-engine';

/** Where the bundle puts the worker's script, beside index.html (so same-origin in the browser and the host). */
export const FLEET_WORKER_SCRIPT = 'fleet-engine-worker.js';

/** What the page needs of a worker. */
export interface WorkerLike {
  onmessage: ((ev: MessageEvent<FleetWorkerReply>) => void) | null;
  onerror: ((ev: ErrorEvent) => void) | null;
  postMessage(message: FleetWorkerRequest): void;
  terminate(): void;
}

/** The engine in a worker: `run` settles with the view, or fails with the engine's own message. */
export class FleetEngineWorker {
  private worker: WorkerLike | null = null;
  private readonly pending = new Map<number, { resolve: (v: EngineView) => void; reject: (e: Error) => void }>();
  private nextId = 1;
  // The view of the worker's last run: the one it means when it answers "reused".
  private last: EngineView | null = null;

  constructor(private readonly open: () => WorkerLike) {}

  run(tracks: TrackTable, facts: Partial<EngineFacts>): Promise<{ app: EngineView }> {
    let request: FleetWorkerRequest;
    let worker: WorkerLike;
    try {
      request = { id: this.nextId++, tracks: engineTracks(tracks), facts: engineFacts(facts) };
      worker = this.started();
    } catch (err) {
      return Promise.reject(err instanceof Error ? err : new Error(String(err)));
    }
    return new Promise((resolve, reject) => {
      this.pending.set(request.id, { resolve: (app) => resolve({ app }), reject });
      worker.postMessage(request);
    });
  }

  private started(): WorkerLike {
    if (this.worker) return this.worker;
    const w = this.open();
    w.onmessage = (ev) => this.answer(ev.data);
    // The script did not load or the worker died: every run waiting fails, and the next run starts a new worker.
    w.onerror = (ev) => {
      ev.preventDefault?.();
      if (this.worker !== w) return;
      this.worker = null;
      this.last = null;
      w.terminate();
      const why = new Error(`the course engine worker stopped: ${ev.message || 'its script did not load'}`);
      for (const p of this.pending.values()) p.reject(why);
      this.pending.clear();
    };
    this.worker = w;
    return w;
  }

  private answer(reply: FleetWorkerReply): void {
    const p = this.pending.get(reply.id);
    if (!p) return;
    this.pending.delete(reply.id);
    if ('error' in reply) {
      this.last = null;
      p.reject(new Error(reply.error));
    } else if ('view' in reply) {
      this.last = reply.view;
      p.resolve(reply.view);
    } else if (this.last) {
      p.resolve(this.last);
    } else {
      p.reject(new Error('the course engine worker answered with a view it never sent'));
    }
  }
}

/** The page's one engine worker, loaded from the script beside the page. */
export function pageFleetEngineWorker(): FleetEngineWorker {
  return new FleetEngineWorker(() => new Worker(FLEET_WORKER_SCRIPT) as unknown as WorkerLike);
}
