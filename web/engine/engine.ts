// The one module that touches the Emscripten API: it holds the loaded engine and wraps every call in a typed function.

/** What the WebAssembly module exposes (embind names). */
export interface EngineModule {
  distanceMeters(lat1: number, lon1: number, lat2: number, lon2: number): number;
}

export type EngineFactory = (options: { wasmBinary: ArrayBuffer | Uint8Array }) => Promise<EngineModule>;

let engine: EngineModule | null = null;

/** Instantiates the module from its bytes; the browser and Node callers each fetch the bytes their own way. */
export async function initEngine(factory: EngineFactory, wasmBinary: ArrayBuffer | Uint8Array): Promise<EngineModule> {
  engine = await factory({ wasmBinary });
  return engine;
}

export function engineReady(): boolean {
  return engine !== null;
}

export function getEngine(): EngineModule {
  if (!engine) throw new Error('engine not loaded');
  return engine;
}

/** JavaScript's coercion of a coordinate: null is 0, undefined and non-numeric text are NaN. */
export function coord(v: unknown): number {
  return Number(v);
}

export function distanceMeters(lat1: unknown, lon1: unknown, lat2: unknown, lon2: unknown): number {
  return getEngine().distanceMeters(coord(lat1), coord(lon1), coord(lat2), coord(lon2));
}
