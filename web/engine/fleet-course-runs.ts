// Runs of the fleet-derived course engine that remember their inputs: a run on the same tracks and facts as the
// last one gives back the last view without running again. A rebuild of the same race hands over new columns with
// the same values, so the inputs are compared by content (a 64-bit digest of every column), not by identity.
import { runFleetCourseEngine, type EngineFacts, type EngineView, type FleetTrackInput } from './fleet-course';

// Two independent 32-bit lanes over the words of every input.
class Digest {
  private a = 0x811c9dc5;
  private b = 0x2545f491;

  word(w: number): void {
    this.a = Math.imul(this.a ^ w, 0x01000193);
    this.b = Math.imul(this.b ^ w, 0x9e3779b1);
    this.b ^= this.b >>> 15;
  }

  text(s: string): void {
    this.word(s.length);
    for (let i = 0; i < s.length; i++) this.word(s.charCodeAt(i));
  }

  doubles(x: Float64Array): void {
    this.word(x.length);
    const w = new Uint32Array(x.buffer, x.byteOffset, x.length * 2);
    let a = this.a;
    let b = this.b;
    for (let i = 0; i < w.length; i++) {
      a = Math.imul(a ^ w[i], 0x01000193);
      b = Math.imul(b ^ w[i], 0x9e3779b1);
      b ^= b >>> 15;
    }
    this.a = a;
    this.b = b;
  }

  bytes(x: Uint8Array): void {
    this.word(x.length);
    for (let i = 0; i < x.length; i++) this.word(x[i]);
  }

  hex(): string {
    return (this.a >>> 0).toString(16).padStart(8, '0') + (this.b >>> 0).toString(16).padStart(8, '0');
  }
}

/** A digest of everything the engine reads: the tracks in their order, every column, and the facts. */
export function fleetInputKey(tracks: readonly FleetTrackInput[], facts: EngineFacts): string {
  const d = new Digest();
  d.text(JSON.stringify(facts));
  d.word(tracks.length);
  for (const t of tracks) {
    d.text(t.id);
    d.text(t.sail === null ? '\u0000' : `s${t.sail}`);
    d.text(t.semanticRole);
    d.word((t.isMark ? 1 : 0) | (t.isRC ? 2 : 0) | (t.deleted ? 4 : 0));
    d.word(t.sailRank);
    for (const c of [t.ts, t.lat, t.lon, t.sog, t.cog]) d.doubles(c);
    d.bytes(t.stage);
  }
  return d.hex();
}

export interface FleetRunOutcome {
  view: EngineView;
  /** The inputs were those of the last run: its view came back and the engine did not run. */
  reused: boolean;
}

/** The engine's runs in one thread, remembering the last run's inputs and view. */
export class FleetEngineRuns {
  private key: string | null = null;
  private view: EngineView | null = null;

  run(tracks: FleetTrackInput[], facts: EngineFacts): FleetRunOutcome {
    const key = fleetInputKey(tracks, facts);
    if (key === this.key && this.view) return { view: this.view, reused: true };
    // A failed run forgets the last one, so that the next run of any inputs runs the engine.
    this.key = null;
    this.view = null;
    const view = runFleetCourseEngine(tracks, facts).app;
    this.key = key;
    this.view = view;
    return { view, reused: false };
  }
}

/** A run posted to the engine's worker. */
export interface FleetWorkerRequest {
  id: number;
  tracks: FleetTrackInput[];
  facts: EngineFacts;
}

/** The worker's answer: the view, "reused" when the inputs were those of its last run, or the engine's error. */
export type FleetWorkerReply =
  | { id: number; view: EngineView }
  | { id: number; reused: true }
  | { id: number; error: string };

export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** The worker's answer to one run. */
export function answerRun(runs: FleetEngineRuns, { id, tracks, facts }: FleetWorkerRequest): FleetWorkerReply {
  try {
    const r = runs.run(tracks, facts);
    return r.reused ? { id, reused: true } : { id, view: r.view };
  } catch (err) {
    return { id, error: errorText(err) };
  }
}
