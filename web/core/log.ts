// Failures the page ignores on purpose (storage refused, a stored value that no longer parses, a DOM call the
// browser rejects) still leave one line in the console, so a fault that keeps recurring is visible without
// flooding the console every frame.

const warned = new Set<string>();

/** Logs `what` and the error the first time `key` is seen; later calls with the same key are silent. Never throws. */
export function warnOnce(key: string, what: string, err?: unknown): void {
  if (warned.has(key)) return;
  warned.add(key);
  try {
    const detail = err instanceof Error ? err.message : err;
    if (detail === undefined) console.warn(`${what} (ignored)`);
    else console.warn(`${what} (ignored):`, detail);
  } catch {
    // A console that throws cannot be told; the caller has already chosen to carry on.
  }
}
