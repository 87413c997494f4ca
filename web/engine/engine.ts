// The one place that holds the loaded WebAssembly engine. Each subsystem's typed wrappers live beside this file
// (web/engine/<subsystem>.ts) and reach the module through getModule(); no other page module touches Emscripten.

export type EngineFactory = (options: { wasmBinary: ArrayBuffer | Uint8Array }) => Promise<unknown>;

let engine: unknown = null;

/** Instantiates the module from its bytes; the browser and Node callers each fetch the bytes their own way. */
export async function initEngine(factory: EngineFactory, wasmBinary: ArrayBuffer | Uint8Array): Promise<void> {
  engine = await factory({ wasmBinary });
}

export function engineReady(): boolean {
  return engine !== null;
}

/** The module seen through one subsystem's binding interface. */
export function getModule<T>(): T {
  if (!engine) throw new Error('engine not loaded');
  return engine as T;
}
