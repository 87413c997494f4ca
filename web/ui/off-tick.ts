// Drawing a panel after the race clock's tick instead of inside it: the tick stays short, and the panel draws once
// for every run of requests made before it gets to draw.

/** Runs a drawing later, or at once. */
export type Defer = (run: () => void) => void;

/** Draws at once, inside the call that asked for it. */
export const atOnce: Defer = (run) => run();

interface IdleGlobal {
  requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => unknown;
}

/**
 * Draws when the page is next idle, and at the latest after `timeoutMs`; where the platform has no idle callback
 * (WebKitGTK), in a task of its own right after the current one.
 */
export function whenIdle(timeoutMs: number, global: IdleGlobal = globalThis as IdleGlobal): Defer {
  return (run) => {
    if (typeof global.requestIdleCallback === 'function') global.requestIdleCallback(run, { timeout: timeoutMs });
    else setTimeout(run, 0);
  };
}

/** A drawing asked for any number of times before it runs, run once. */
export class DeferredDraw {
  private pending = false;

  constructor(
    private readonly defer: Defer,
    private readonly draw: () => void,
  ) {}

  request(): void {
    if (this.pending) return;
    this.pending = true;
    this.defer(() => {
      this.pending = false;
      this.draw();
    });
  }
}
