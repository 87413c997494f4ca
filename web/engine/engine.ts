// The one place that holds the loaded WebAssembly engine. Each subsystem's typed wrappers live beside this file
// (web/engine/<subsystem>.ts) and reach the module through getModule(); no other page module touches Emscripten.

/** The bindings of engine/core (embind names); other subsystems declare their own interface in their wrapper file. */
export interface CoreModule {
  distanceMeters(lat1: number, lon1: number, lat2: number, lon2: number): number;
}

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

/** JavaScript's coercion of a coordinate: null is 0, undefined and non-numeric text are NaN. */
export function coord(v: unknown): number {
  return Number(v);
}

export function distanceMeters(lat1: unknown, lon1: unknown, lat2: unknown, lon2: unknown): number {
  return getModule<CoreModule>().distanceMeters(coord(lat1), coord(lon1), coord(lat2), coord(lon2));
}
