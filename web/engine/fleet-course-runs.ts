// What the fleet-derived course engine's worker answers a run: a run on the same tracks and facts as the last one
// answers "reused" without running the engine again. A rebuild of the same race hands over new columns with the
// same values, so the inputs are compared by content (a 64-bit digest of every column), not by identity.
import type { EngineFacts, EngineView, FleetTrackInput } from './fleet-course';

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

/**
 * A run posted to the engine's worker, in parts so that no one post holds up the page: each track in its own
 * message, then the facts with the digest of the inputs of the last run that gave a view.
 */
export type FleetWorkerPost =
  | { id: number; track: FleetTrackInput }
  | { id: number; facts: EngineFacts; lastKey: string | null };

/** A whole run, as the worker puts it together from its parts. */
export interface FleetWorkerRequest {
  id: number;
  tracks: FleetTrackInput[];
  facts: EngineFacts;
  lastKey: string | null;
}

/** Puts each run together from its parts: `take` gives the whole run once its facts came, else null. */
export class FleetWorkerInbox {
  private readonly parts = new Map<number, FleetTrackInput[]>();

  take(post: FleetWorkerPost): FleetWorkerRequest | null {
    if ('track' in post) {
      const list = this.parts.get(post.id);
      if (list) list.push(post.track);
      else this.parts.set(post.id, [post.track]);
      return null;
    }
    const tracks = this.parts.get(post.id) ?? [];
    this.parts.delete(post.id);
    return { id: post.id, tracks, facts: post.facts, lastKey: post.lastKey };
  }
}

/** The worker's answer: the view and its inputs' digest, "reused" when they were those of the last run, or the
 * engine's error. */
export type FleetWorkerReply =
  | { id: number; view: EngineView; key: string }
  | { id: number; reused: true }
  | { id: number; error: string };

export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** The answer to one run; `engine` runs the engine (it may load it first). */
export async function answerRun(
  { id, tracks, facts, lastKey }: FleetWorkerRequest,
  engine: () => Promise<(tracks: FleetTrackInput[], facts: EngineFacts) => EngineView>,
): Promise<FleetWorkerReply> {
  try {
    const key = fleetInputKey(tracks, facts);
    if (key === lastKey) return { id, reused: true };
    const run = await engine();
    return { id, view: run(tracks, facts), key };
  } catch (err) {
    return { id, error: errorText(err) };
  }
}
