// The one place that holds the loaded WebAssembly engine. Each subsystem's typed wrappers live beside this file
// (web/engine/<subsystem>.ts) and reach the module through getModule(); no other page module touches Emscripten.

/** Emscripten's hook for instantiating the module itself: it hands the instance to `receive`. */
type InstantiateWasm = (imports: WebAssembly.Imports, receive: (instance: WebAssembly.Instance) => void) => object;

export type EngineFactory = (options: { wasmBinary?: ArrayBuffer | Uint8Array; instantiateWasm?: InstantiateWasm }) => Promise<unknown>;

/** One instance of the module: the page's (`getModule`), or one of a job's own (`ownEngine`). */
export type Engine = object;

let engine: Engine | null = null;
/** What another instance is made from: the factory, the bytes and, once compiled, the module. */
let source: { factory: EngineFactory; bytes: ArrayBuffer | Uint8Array; compiled: Promise<WebAssembly.Module> | null } | null = null;
/** The page's one start of the engine, once begun; the controls that need the engine wait for it to end. */
let start: Promise<void> | null = null;
let startEnded = false;

/** Instantiates the module from its bytes; the browser and Node callers each fetch the bytes their own way. */
export async function initEngine(factory: EngineFactory, wasmBinary: ArrayBuffer | Uint8Array): Promise<void> {
  engine = (await factory({ wasmBinary })) as Engine;
  source = { factory, bytes: wasmBinary, compiled: null };
}

/**
 * An instance of the module of its own, for one job whose memory peak is large (a load's page reading and race
 * build): a module's memory only grows, so the job's peak would stay held for the page's life in the shared instance.
 * The caller copies the answers out and lets the instance go, its memory with it.
 */
export async function ownEngine(): Promise<Engine> {
  if (!source) throw new Error('engine not loaded');
  const from = source;
  // A failed compile is not kept: the next load tries again.
  from.compiled ??= WebAssembly.compile(from.bytes as BufferSource).catch((err: unknown) => {
    from.compiled = null;
    throw err;
  });
  const compiled = await from.compiled;
  let fail: (err: unknown) => void = () => {};
  const failed = new Promise<never>((_resolve, reject) => {
    fail = reject;
  });
  const made = from.factory({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then(receive, fail);
      return {};
    },
  });
  return (await Promise.race([made, failed])) as Engine;
}

export function engineReady(): boolean {
  return engine !== null;
}

/** Begins the engine's start with `load`, once: later calls get the first start. */
export function startEngine(load: () => Promise<void>): Promise<void> {
  if (!start) {
    start = load();
    const ended = () => {
      startEnded = true;
    };
    start.then(ended, ended);
  }
  return start;
}

/** True while a begun start has not ended. */
export function engineStarting(): boolean {
  return start !== null && !startEnded;
}

/**
 * Resolves once the start has ended, the engine loaded or not (at once when none was begun): what waited then meets
 * the engine, or its absence, exactly as a later call would.
 */
export function engineSettled(): Promise<void> {
  return start ? start.then(() => undefined, () => undefined) : Promise.resolve();
}

/** The module seen through one subsystem's binding interface: `own` where given, else the page's. */
export function getModule<T>(own?: Engine): T {
  if (own) return own as T;
  if (!engine) throw new Error('engine not loaded');
  return engine as T;
}
