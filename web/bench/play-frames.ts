// Page-side runs of the large-fleet benchmarks, timing animation frames and ticks inside the page: Chromium runs
// them through Playwright's evaluate, the host's test build as the source text of its driver script. Each function
// is self-contained (it runs from its own source text) and reads only the page's globals.

interface PageGlobal {
  playbackStream: {
    boatTracks: Record<string, { isMark?: boolean; isRC?: boolean }>;
    setSpeed(x: number): void;
    startPlayback(fromStart?: boolean): void;
    stop(): void;
    tick(frameTime?: number): void;
    currentTs: number;
    deps: { store: { get(key: string): unknown; set(key: string, value: unknown): void } };
  };
  __mapPanel?: { map: { repaint: boolean } | null };
}

/** What installFrameTimers puts in the page for the runs below. */
interface BenchGlobal {
  /** The animation frames' lengths (ms) over `ms`, the first (a part frame) left out. */
  __benchFrames(ms: number): Promise<number[]>;
  /** The `p` quantile of `xs`. */
  __benchQuantile(xs: readonly number[], p: number): number;
}

export interface Spread {
  median: number;
  p95: number;
}

export interface PlayFigures {
  tickMedian: number;
  tickP95: number;
  ticks: number;
  frameMedian: number;
  frameP95: number;
  frames: number;
}

export function installFrameTimers(): void {
  const g = window as unknown as BenchGlobal;
  g.__benchFrames = (ms) => new Promise((done) => {
    const frames: number[] = [];
    let last = performance.now();
    const end = last + ms;
    const frame = (t: number) => {
      frames.push(t - last);
      last = t;
      if (t < end) requestAnimationFrame(frame);
      else done(frames.slice(1));
    };
    requestAnimationFrame(frame);
  });
  g.__benchQuantile = (xs, p) => {
    const sorted = [...xs].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] ?? NaN;
  };
}

/**
 * Frame times of the page's own map repainting on every frame with nothing else running: the software-GL floor,
 * beside which the playing frame says what the page adds.
 */
export async function repaintFrames(ms: number): Promise<Spread> {
  const g = window as unknown as BenchGlobal & PageGlobal;
  const map = g.__mapPanel?.map;
  if (!map) return { median: NaN, p95: NaN };
  map.repaint = true;
  const frames = await g.__benchFrames(ms);
  map.repaint = false;
  return { median: g.__benchQuantile(frames, 0.5), p95: g.__benchQuantile(frames, 0.95) };
}

/** Plays at 20 x with ten boats' tail trails; times each tick that moved the clock, and every animation frame. */
export async function playWithTrails(ms: number): Promise<PlayFigures> {
  const g = window as unknown as BenchGlobal & PageGlobal;
  const s = g.playbackStream;
  const store = s.deps.store;
  const boats = Object.keys(s.boatTracks).filter((id) => !s.boatTracks[id].isMark && !s.boatTracks[id].isRC).slice(0, 10);
  store.set('comparisonMode', { active: true, trackMode: 'tail', unselectedOpacity: 0.15 });
  store.set('selectedBoats', boats);
  const ticks: number[] = [];
  const tick = s.tick.bind(s);
  s.tick = (time?: number) => {
    const before = s.currentTs;
    const t0 = performance.now();
    tick(time);
    if (s.currentTs !== before) ticks.push(performance.now() - t0);
  };
  s.setSpeed(20);
  s.startPlayback(false);
  const frames = await g.__benchFrames(ms);
  s.stop();
  s.tick = tick;
  const q = g.__benchQuantile;
  return {
    tickMedian: q(ticks, 0.5), tickP95: q(ticks, 0.95), ticks: ticks.length,
    frameMedian: q(frames, 0.5), frameP95: q(frames, 0.95), frames: frames.length,
  };
}
