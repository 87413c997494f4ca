// Node (tests) start-up of the engine from the WebAssembly build folder.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { initEngine, type EngineFactory } from './engine';

export const WASM_BUILD_DIR = resolve(__dirname, '../../build-wasm/engine/wasm');

export async function loadEngineNode(dir = WASM_BUILD_DIR): Promise<void> {
  const require = createRequire(__filename);
  const factory = require(resolve(dir, 'selvane_engine.js')) as EngineFactory;
  return initEngine(factory, readFileSync(resolve(dir, 'selvane_engine.wasm')));
}
