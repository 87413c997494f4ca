// The start-analysis module of the page: the analysis over the page's store, playback service and course store,
// with the start table and the file added to its table of operations, and its two views.
import { getCourseManager } from '../core/course-store';
import type { StateKey, StateValues } from '../core/state-keys';
import { engineReady, engineStarting, engineSettled } from '../engine/engine';
import type { StartAnalysisDeps, StartPlayback } from './start-analysis';
import { createStartAnalysis } from './start-analysis';
import { createStartTable, type RegattaLike, type SaveResult } from './start-table';
import { installStartAnalysisViews, type StartViewsStore } from './start-views';

export interface StartModuleDeps {
  store: StartViewsStore & {
    get<K extends StateKey>(key: K): StateValues[K];
    set<K extends StateKey>(key: K, value: StateValues[K]): void;
  };
  streamService: StartPlayback;
  document: Document;
  global: Record<string, unknown>;
  save(file: Blob, name: string): Promise<SaveResult>;
  alert(message: string): void;
}

export type PageStartAnalysis = ReturnType<typeof createStartAnalysis> & ReturnType<typeof createStartTable>;

let installed: PageStartAnalysis | null = null;

/** The page's start-analysis module, once the start-up has installed it. */
export function startAnalysisModule(): PageStartAnalysis | null {
  return installed;
}

/** A table drawn while the engine still starts is drawn once it has started (the page's shell comes first). */
function renderOnceEngineReady(render: (el: Element | null) => void): (el: Element | null) => void {
  return (el) => {
    if (engineReady() || !engineStarting()) return render(el);
    void engineSettled().then(() => {
      if (engineReady()) render(el);
    });
  };
}

/** Builds the page's start-analysis module and installs its views. */
export function installStartAnalysis(deps: StartModuleDeps): PageStartAnalysis {
  const analysis = createStartAnalysis({
    get: (key) => deps.store.get(key),
    playback: () => deps.streamService,
    courseManager: (eventId) => getCourseManager(eventId) as ReturnType<StartAnalysisDeps['courseManager']>,
  });
  const table = createStartTable({
    computeStartAnalysis: analysis.computeStartAnalysis,
    raceLabel: analysis.raceLabel,
    regattaInfo: () => deps.store.get('regattaInfo') as RegattaLike | undefined,
    save: deps.save,
    setStatus: (text) => deps.store.set('loadingMessage', text),
    alert: deps.alert,
    now: () => new Date(),
  });
  const module = { ...analysis, ...table };
  installed = module;
  installStartAnalysisViews({
    document: deps.document,
    store: deps.store,
    renderStartTable: renderOnceEngineReady(table.renderStartTable),
    exportStartJSON: table.exportStartJSON,
    global: deps.global,
  });
  return module;
}
