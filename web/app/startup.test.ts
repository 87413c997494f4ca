import { describe, expect, it } from 'vitest';
import { StateStore } from '../core/state-store';
import type { OptionalModule, PageModules } from './page-modules';
import { appTitleFor, bootstrap, type StartupDeps } from './startup';

/** A page of stubs that writes every step it sees into one journal. */
function stubPage(over: { modules?: Partial<PageModules>; optional?: OptionalModule[]; host?: boolean; query?: string; mapThrows?: boolean } = {}) {
  const journal: string[] = [];
  const elements: Record<string, { textContent: string; value: string }> = {
    'app-title': { textContent: 'Selvane', value: '' },
    'vakaros-url-input': { textContent: '', value: 'left from before' },
  };
  const doc = {
    title: 'Selvane',
    getElementById: (id: string) => elements[id] ?? null,
    querySelector: () => null,
  };
  const listeners: Record<string, (() => void)[]> = {};
  const global: Record<string, unknown> = {
    addEventListener: (type: string, fn: () => void) => {
      journal.push(`listen ${type}`);
      (listeners[type] ??= []).push(fn);
    },
  };
  const store = new StateStore({ openChannel: () => ({ postMessage() {}, onmessage: null }) });
  const origSubscribe = store.subscribe.bind(store);
  store.subscribe = ((key: never, cb: never) => {
    journal.push(`subscribe ${key}`);
    return origSubscribe(key, cb);
  }) as typeof store.subscribe;
  const service = (name: string) => ({ destroy: () => journal.push(`destroy ${name}`) });
  const stream = { ...service('streamService'), loadAndStart: async () => {}, clearCache: () => {} };
  const modules: PageModules = {
    publishDebugFunctions: () => journal.push('debug functions'),
    createAnalysisService: () => (journal.push('analysisService'), service('analysisService')),
    createDatabaseService: (p) => (journal.push(`databaseService given ${(p.streamService as unknown) === stream ? 'the' : 'another'} stream`), service('databaseService')),
    createLiveStreamPanel: () => journal.push(`live stream panel (published: ${'playbackStream' in global && '__raceServices' in global})`),
    createFleetPanel: () => journal.push('fleet panel'),
    installRaceLibrary: () => journal.push('race library'),
    setupMapWindow: () => journal.push('map-only window'),
    setupMonitorMode: () => journal.push('monitor mode'),
    refreshCourseBadge: () => journal.push('badge'),
    ...over.modules,
  };
  const optional = over.optional ?? [
    { name: 'a', failure: 'A failed:', install: () => journal.push('module a') },
    { name: 'b', failure: 'B failed:', install: () => { throw new Error('b broke'); } },
    { name: 'c', failure: 'C failed:', install: null },
    { name: 'sidebar', failure: 'Sidebar failed:', install: () => journal.push('module sidebar') },
  ];
  const deps: StartupDeps = {
    global: global as never,
    document: doc as never,
    store,
    version: '4.9.0',
    createStreamService: () => (journal.push('streamService'), stream) as never,
    createMapPanel: (id) => {
      journal.push(`mapPanel on ${id}`);
      if (over.mapThrows) throw new Error('no map');
      return { map: null, destroy: () => journal.push('destroy mapPanel') } as never;
    },
    modules,
    optionalModules: optional,
    host: () => (over.host ? { setTitle: async (t: string) => void journal.push(`host title ${t}`) } as never : null),
    alert: (m) => journal.push(`alert ${m}`),
    now: () => 0,
    query: () => over.query ?? '',
    header: {
      installLoadButton: () => journal.push('load button'),
      installClearCache: () => journal.push(`clear cache (link field "${elements['vakaros-url-input'].value}")`),
      installOpenFile: () => journal.push('open file'),
      installLoadingOverlay: () => journal.push('loading overlay'),
    },
    console: { log: (m: string) => journal.push(`log ${m}`), error: (m: string, e: Error) => journal.push(`error ${m} ${e.message}`) } as never,
  };
  return { journal, deps, doc, elements, global, listeners };
}

describe('bootstrap', () => {
  it('runs the start-up in its order', () => {
    const p = stubPage({ host: true });
    bootstrap(p.deps);
    expect(p.journal).toEqual([
      'listen error',
      'listen unhandledrejection',
      'debug functions',
      'host title Selvane v4.9',
      'analysisService',
      'streamService',
      'databaseService given the stream',
      'live stream panel (published: true)',
      'fleet panel',
      'mapPanel on map-container',
      'subscribe regattaInfo',
      'subscribe races',
      'subscribe activeRaceIndex',
      'subscribe fleet',
      'load button',
      'race library',
      'module a',
      'error B failed: b broke',
      'module sidebar',
      'clear cache (link field "")',
      'open file',
      'loading overlay',
      'log Selvane V2 Bootstrapped Successfully',
      'monitor mode',
      'subscribe activeRaceIndex',
      'subscribe courseWarnings',
      'subscribe eventId',
      'subscribe apiStatus',
      'listen beforeunload',
      'log 🧹 Cleanup orchestration registered',
    ]);
    expect(p.doc.title).toBe('Selvane v4.9');
    expect(p.elements['app-title'].textContent).toBe('Selvane v4.9');
  });

  it('publishes the services and destroys them on unload, the map first', () => {
    const p = stubPage();
    const page = bootstrap(p.deps);
    expect(p.global.playbackStream).toBe(page.streamService);
    expect(p.global.__raceServices).toEqual({ PlaybackStreamService: page.streamService });
    expect(Object.keys(p.global.__services as object).sort()).toEqual(['analysisService', 'databaseService', 'mapPanel', 'streamService']);
    p.journal.length = 0;
    for (const fn of p.listeners.beforeunload) fn();
    expect(p.journal).toEqual([
      'destroy mapPanel', 'destroy streamService', 'destroy analysisService', 'destroy databaseService', 'log 🧹 All services destroyed',
    ]);
  });

  it('starts without the modules that are not built, outside the host, as the map-only window', () => {
    const none = Object.fromEntries(Object.keys(stubPage().deps.modules).map((k) => [k, null])) as unknown as PageModules;
    const p = stubPage({ modules: none, optional: [], query: '?view=map&eventId=x' });
    bootstrap(p.deps);
    expect(p.journal.filter((l) => !l.startsWith('subscribe') && !l.startsWith('listen'))).toEqual([
      'streamService', 'mapPanel on map-container', 'load button', 'clear cache (link field "")', 'open file', 'loading overlay',
      'log Selvane V2 Bootstrapped Successfully', 'log 🧹 Cleanup orchestration registered',
    ]);
    p.journal.length = 0;
    (p.global.__cleanup as () => void)();
    expect(p.journal).toEqual(['destroy mapPanel', 'destroy streamService', 'log 🧹 All services destroyed']);
  });

  it('picks the map-only window by the query', () => {
    const p = stubPage({ query: '?view=map' });
    bootstrap(p.deps);
    expect(p.journal).toContain('map-only window');
    expect(p.journal).not.toContain('monitor mode');
  });

  it('stops at a service or panel that throws, before the header is wired', () => {
    const p = stubPage({ mapThrows: true });
    expect(() => bootstrap(p.deps)).toThrow('no map');
    expect(p.journal.at(-1)).toBe('mapPanel on map-container');
  });

  it('ignores a host title call that fails', async () => {
    const p = stubPage();
    p.deps.host = () => ({ setTitle: () => Promise.reject(new Error('no window')) }) as never;
    bootstrap(p.deps);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(p.journal.some((l) => l.startsWith('alert'))).toBe(false);
  });
});

describe('appTitleFor', () => {
  it.each([
    ['4.9.0', 'Selvane v4.9'],
    ['4.10.0', 'Selvane v4.10'],
    ['5.0', 'Selvane v5'],
    ['4.9.1', 'Selvane v4.9.1'],
  ])('%s', (version, title) => {
    expect(appTitleFor(version)).toBe(title);
  });
});
