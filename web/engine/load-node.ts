// Node (tests) start-up of the engine from the WebAssembly build folder.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { initEngine, type EngineFactory } from './engine';

export const WASM_BUILD_DIR = resolve(__dirname, '../../build-wasm/engine/wasm');

const PROCESS_EVENTS = ['uncaughtException', 'unhandledRejection'] as const;

export async function loadEngineNode(dir = WASM_BUILD_DIR): Promise<void> {
  const require = createRequire(__filename);
  const factory = require(resolve(dir, 'selvane_engine.js')) as EngineFactory;
  // Under Node each instance hangs handlers on the process that hold the instance, memory and all; the first
  // instance's stay, those of the instances made after it are taken off again so that a dropped instance is freed.
  let made = 0;
  const once: EngineFactory = (options) => {
    if (made++ === 0) return factory(options);
    const bus = process as unknown as NodeJS.EventEmitter;
    const before = PROCESS_EVENTS.map((e) => bus.listeners(e));
    const instance = factory(options);
    PROCESS_EVENTS.forEach((e, i) => {
      for (const l of bus.listeners(e)) if (!before[i].includes(l)) bus.off(e, l as (...args: unknown[]) => void);
    });
    return instance;
  };
  return initEngine(once, readFileSync(resolve(dir, 'selvane_engine.wasm')));
}
