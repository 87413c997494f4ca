// The page's last line of defence: every uncaught error and every unhandled rejection reaches the user as an alert.
// Inside the host an alert is a message box that does not block, so an error thrown on every clock tick would open
// about thirty boxes a second; an alert whose text repeats within REPEAT_QUIET_MS of its last showing is dropped.

/** A repeated alert text is not shown again until it has been quiet this long (ms). */
export const REPEAT_QUIET_MS = 1000;
/** At most this many distinct texts are remembered for the repeat test. */
const MAX_REMEMBERED = 64;

/** The part of the window the handlers attach to. */
export interface FailureTarget {
  addEventListener(type: 'error', listener: (e: ErrorEvent) => void): void;
  addEventListener(type: 'unhandledrejection', listener: (e: PromiseRejectionEvent) => void): void;
}

export interface FailureAlertDeps {
  alert: (message: string) => void;
  /** Monotonic clock (ms). */
  now: () => number;
}

/** The alert text of an uncaught error. */
export function fatalErrorText(e: Pick<ErrorEvent, 'message' | 'lineno' | 'filename'>): string {
  return `FATAL ERROR: ${e.message}\nLine: ${e.lineno}\nFile: ${e.filename}`;
}

/** The alert text of an unhandled rejection: the reason's stack, else its message, else the reason itself. */
export function promiseCrashText(reason: unknown): string {
  const r = reason as { stack?: unknown; message?: unknown } | null | undefined;
  const detail = (r && (r.stack || r.message)) || reason;
  return `PROMISE CRASH: ${String(detail)}`;
}

/** An alert that shows each text once while it keeps repeating within the quiet time. */
export function onceWhileRepeating(deps: FailureAlertDeps): (message: string) => void {
  const lastSeen = new Map<string, number>();
  return (message) => {
    const now = deps.now();
    const last = lastSeen.get(message);
    lastSeen.delete(message);
    lastSeen.set(message, now);
    if (lastSeen.size > MAX_REMEMBERED) lastSeen.delete(lastSeen.keys().next().value as string);
    if (last !== undefined && now - last < REPEAT_QUIET_MS) return;
    deps.alert(message);
    // A browser's alert blocks until dismissed: the quiet time counts from then, not from when it opened.
    lastSeen.set(message, deps.now());
  };
}

export function installFailureHandlers(target: FailureTarget, deps: FailureAlertDeps): void {
  const show = onceWhileRepeating(deps);
  target.addEventListener('error', (e) => show(fatalErrorText(e)));
  target.addEventListener('unhandledrejection', (e) => show(promiseCrashText(e.reason)));
}
