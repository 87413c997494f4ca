// Browser start-up of the engine: the glue is bundled, the .wasm is one more asset beside index.html.
import createSelvaneEngine from '@selvane/engine-glue';
import { initEngine, type EngineFactory } from './engine';

export async function loadEngine(url = 'selvane_engine.wasm'): Promise<void> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`engine: ${url} answered ${res.status}`);
  return initEngine(createSelvaneEngine as EngineFactory, await res.arrayBuffer());
}
