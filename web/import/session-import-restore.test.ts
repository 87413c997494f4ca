// @vitest-environment happy-dom
// A session import over an event on screen: the session starts clean, and a failed one puts the event back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { quietStore } from '../playback/test-harness';
import { runSessionImport, type SessionImportService } from './session-import';

const T = Date.UTC(2026, 5, 1, 12, 0, 0);
const tracker = (lat: unknown[]) =>
  new TextEncoder().encode(
    JSON.stringify({ name: 'DEN 12', points: lat.map((v, i) => ({ timestamp: new Date(T + i * 1000).toISOString(), lat: v, lon: 12.6, sog: 5, cog: 10 })) }),
  );

/** A page with the demo event on screen and a service whose builds succeed or fail as told. */
function page(buildSucceeds: (eventId: string | null) => boolean) {
  const store = quietStore();
  const previous = {
    eventId: 'demo',
    division: 'Open',
    races: [{ race_number: 1, start_number: 1, begin: T, start: T, end: T + 1 }],
    course: { division: 'Open', marks: [{ sn: 5 }] },
    courseAvailable: true,
    reportStartLines: { '1': { rc: [5, 40], pin: [5.002, 40.001] } },
    regattaInfo: { eventId: 'demo', eventName: 'Demo Cup', division: 'Open', class: 'J70', venue: '' },
    activeRaceIndex: 0,
  };
  for (const [k, v] of Object.entries(previous)) store.set(k as never, v as never);
  const builds: [number, string | null][] = [];
  const seeks: number[] = [];
  const snapshot = { boatTracks: {} };
  const service: SessionImportService = {
    currentEventId: 'demo',
    currentDivision: 'Open',
    raceRowsCache: new Map([[0, [[T, 1]]]]),
    raceFieldsCache: new Map([[0, ['ts', 'sn']]]),
    analyticsCache: new Map([[0, snapshot]]),
    isLoaded: true,
    currentTs: T + 500,
    seek: (ts) => void seeks.push(ts),
    loadRace: async (index) => {
      builds.push([index, service.currentEventId]);
      store.set('fleet', {});
      store.set('apiStatus', 'error' as never);
      return buildSucceeds(service.currentEventId);
    },
  };
  const alerts: string[] = [];
  const button = document.createElement('button');
  button.textContent = '⛵ Session';
  return { store, service, builds, seeks, alerts, button, previous, snapshot };
}

async function importFile(p: ReturnType<typeof page>, bytes: Uint8Array) {
  const run = runSessionImport(
    {
      streamService: p.service,
      store: p.store,
      host: { openFiles: async () => ['/boats/DEN_12.json'], readBytes: async () => bytes },
      document,
      alert: (m) => void p.alerts.push(m),
      setTimeout: () => 0,
    },
    p.button,
  );
  // The naming dialog: take the suggested names.
  for (let i = 0; i < 50 && !document.querySelector('.fleet-ok'); i++) await new Promise((ok) => setTimeout(ok, 2));
  (document.querySelector('.fleet-ok') as HTMLButtonElement | null)?.click();
  await run;
}

beforeEach(() => {
  document.body.innerHTML = '';
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('runSessionImport', () => {
  it('starts the session without the previous event\'s course and report, and counts dropped positions', async () => {
    const p = page(() => true);
    await importFile(p, tracker([55.7, 214.7, 55.7001, '']));
    expect(p.alerts).toEqual([]);
    expect(p.builds).toEqual([[0, p.service.currentEventId]]);
    expect(p.service.currentEventId).toMatch(/^vkxfleet_1_/);
    expect([p.store.get('course'), p.store.get('courseAvailable'), p.store.get('doroZudedReport'), p.store.get('reportStartLines')]).toEqual([
      null, null, null, null,
    ]);
    expect(p.store.get('loadingMessage')).toContain('\n⚠️ 1 position outside ±90° latitude or ±180° longitude dropped.');
  });

  it('puts the page back as it was when the session\'s race cannot be built', async () => {
    const p = page((eventId) => eventId === 'demo');
    await importFile(p, tracker([55.7, 55.7001]));
    expect(p.alerts).toEqual(['Could not open the session:\n\nThe race could not be built from these sessions; the console has the reason.']);
    // The session's build, then the race that was on screen, back from its snapshot and at its playhead.
    expect(p.builds.map(([i, id]) => [i, id?.slice(0, 9)])).toEqual([[0, 'vkxfleet_'], [0, 'demo']]);
    expect(p.seeks).toEqual([p.service.currentTs]);
    for (const [k, v] of Object.entries(p.previous)) expect(p.store.get(k as never), k).toEqual(v);
    expect([p.service.currentEventId, p.service.currentDivision]).toEqual(['demo', 'Open']);
    expect(p.service.analyticsCache!.get(0)).toBe(p.snapshot);
    expect(p.service.raceRowsCache!.get(0)).toEqual([[T, 1]]);
    expect([p.button.textContent, p.button.disabled]).toEqual(['⛵ Session', false]);
  });

  it('refuses a file with only positions past the poles and changes nothing', async () => {
    const p = page(() => true);
    await importFile(p, tracker([214.7, -214.7]));
    expect(p.alerts).toEqual(['Could not open the session:\n\nNone of the selected files could be read:\n\n• DEN_12.json: no usable positions in the file']);
    expect(p.builds).toEqual([]);
    for (const [k, v] of Object.entries(p.previous)) expect(p.store.get(k as never), k).toEqual(v);
  });
});
