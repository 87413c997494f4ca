// The builder of one download's race on a thread of its own (web/playback/off-thread-build.ts starts it, bundled
// beside index.html): it is fed each page's cells as the page's thread stores them and builds the race in the engine
// loaded here; the worker is let go after the build, its memory with it.
import { getModule } from '../engine/engine';
import { loadEngine } from '../engine/load-browser';
import { serveOffThreadBuilds, type BuildScopeLike } from './off-thread-build';

serveOffThreadBuilds(
  self as unknown as BuildScopeLike,
  loadEngine().then(
    () => getModule<object>(),
    () => undefined,
  ),
);
