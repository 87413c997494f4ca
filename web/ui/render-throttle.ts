// Rate limit for panels that follow the race clock: a call within `intervalMs` of the last render is put off to one
// trailing render, so the panel draws at most once per interval and the last call is never lost.

/** The timers a throttle uses; the page's own by default, fake ones in tests. */
export interface ThrottleTimers {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const pageTimers: ThrottleTimers = {
  now: () => Date.now(),
  setTimeout: (cb, ms) => globalThis.setTimeout(cb, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class RenderThrottle {
  /** Time of the last render (ms); 0 before the first and after a trailing render fired. */
  lastRender = 0;
  /** The pending trailing render, or null. */
  renderTimeout: unknown = null;
  /** When the pending trailing render is due (ms): each call puts it off to one interval after itself. */
  private dueAt = 0;

  /**
   * @param intervalMs least time between two renders (ms)
   * @param render draws the panel; the trailing call runs it with no arguments, so it reads the latest state itself
   */
  constructor(
    readonly intervalMs: number,
    private readonly render: () => void,
    private readonly timers: ThrottleTimers = pageTimers,
  ) {}

  /** Renders now, or schedules the one trailing render when the last render is too recent. */
  request(): void {
    const now = this.timers.now();
    if (this.lastRender !== 0 && now - this.lastRender < this.intervalMs) {
      // The timer set is kept and set again only when it fires early: a clock that ticks on every frame would
      // otherwise clear and set one on every tick.
      this.dueAt = now + this.intervalMs;
      if (this.renderTimeout === null) this.arm(this.intervalMs);
      return;
    }
    // A render that runs now already shows the latest state: a trailing one would only repeat it.
    this.cancelPending();
    this.lastRender = now;
    this.render();
  }

  private arm(ms: number): void {
    this.renderTimeout = this.timers.setTimeout(() => {
      this.renderTimeout = null;
      const early = this.dueAt - this.timers.now();
      // Early only by less than an interval: a wall clock set back would otherwise hold the render off for as long.
      if (early > 0 && early <= this.intervalMs) return this.arm(early);
      this.lastRender = 0;
      this.request();
    }, ms);
  }

  cancelPending(): void {
    if (this.renderTimeout !== null) {
      this.timers.clearTimeout(this.renderTimeout);
      this.renderTimeout = null;
    }
  }
}
