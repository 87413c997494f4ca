// @vitest-environment happy-dom
// Loads that fail, driven as a user drives them: an event on screen, then another opened from the race library
// against the telemetry stand-in, through the header's load routine, the playback service, the race build and the
// live stream panel.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTelemetryStandin, type Standin } from '../../tools/telemetry-standin/standin.mjs';
import { createLoadEvent, createOnLoad } from '../app/header-controls';
import { loadEngineNode } from '../engine/load-node';
import { LiveStreamPanel } from '../panels/live-stream-panel';
import { pageState, servedHarness, TELEMETRY_FIELDS } from './test-harness';

const GOOD = 'spring';
const GENERATED = {
  generate: { preset: 'S' as const, seed: 7, eventId: GOOD, args: ['--boats', '5', '--duration', '30', '--races', '1'] },
};
const race = { race_number: 1, start_number: 1, begin: 1718445600000, start: 1718445900000, end: 1718448000000 };

let standin: Standin;
beforeAll(async () => {
  await loadEngineNode();
  standin = await startTelemetryStandin({ events: { [GOOD]: GENERATED } });
  standin.addEvent('typed', { summary: { name: 'Typed Cup', divisions: 'J/70 Open' }, fields: TELEMETRY_FIELDS, rows: [] });
  standin.addEvent('no-races', { summary: { name: 'Empty Cup', divisions: [{ division: 'J/70 Open', races: [] }] }, fields: TELEMETRY_FIELDS, rows: [] });
  standin.addEvent('no-rows', { summary: { name: 'Quiet Cup', divisions: [{ division: 'J/70 Open', races: [race] }] }, fields: TELEMETRY_FIELDS, rows: [] });
}, 120000);
afterAll(async () => {
  await standin?.close();
});
beforeEach(() => {
  standin.resetSwitches();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

/** The panel draws on the next frames. */
const drawn = () => new Promise((ok) => setTimeout(ok, 250));

/** The page with the good event on screen, opened from the library. */
async function pageWithRace() {
  document.body.innerHTML =
    '<div class="header-event-info">READY TO LOAD REGATTA</div><div id="live-stream-container"></div>';
  const h = servedHarness(standin.url);
  // The header's event line, as the page's service has it.
  h.deps.document = document;
  new LiveStreamPanel('live-stream-container', {
    store: h.store, streamService: h.service, document, window, alert: h.deps.alert, console: { log() {}, error() {} },
  });
  const onLoad = createOnLoad(
    { document, store: h.store, streamService: h.service, host: () => null, alert: h.deps.alert },
    createLoadEvent(h.service, { document, store: h.store }),
  );
  await onLoad(GOOD, 'J/70 Open', { eventName: 'Spring Cup', class: 'J/70', venue: 'Aarhus, Denmark' });
  expect(h.alerts).toEqual([]);
  await drawn();
  const $ = (sel: string) => document.querySelector(sel) as HTMLElement;
  const screen = () => ({
    header: $('.header-event-info').textContent,
    notice: $('#ls-course-notice').style.display,
    timer: $('#ls-timer').textContent,
    card: $('#ls-regatta-info').textContent,
  });
  return { h, onLoad, screen };
}

describe('a load that fails', () => {
  // What the service answers -> the words the user is shown.
  it.each([
    ['an unknown event (404)', 'gone', { problem: 1, problemStatus: 404, problemTitle: 'Not Found', problemDetail: 'No event with id gone.' }, 'Not Found (404)'],
    ['a server error (500)', GOOD, { problem: 1, problemStatus: 500, problemJson: false }, '500'],
    ['an HTML page instead of JSON', GOOD, { notJson: 1 }, ''],
    ['a dropped connection', GOOD, { drop: 1, only: 'racing-summary' }, ''],
    ['429 after its retries', GOOD, { rateLimit: Infinity }, '429'],
    ['divisions that are not a list', 'typed', {}, ''],
    ['a division without races', 'no-races', {}, 'has no recorded races'],
  ])('on %s keeps the race on screen and its state exactly as they were', async (_what, id, switches, words) => {
    const { h, onLoad, screen } = await pageWithRace();
    const state = pageState(h);
    const shown = screen();
    const boats = Object.keys(h.service.boatTracks).length;
    expect(boats).toBeGreaterThan(4);
    standin.setSwitches(switches);
    await onLoad(id, 'J/70 Open', { eventName: 'Other Cup', class: 'ILCA 7', venue: 'Copenhagen, Denmark' });
    expect(h.alerts).toHaveLength(1);
    expect(h.alerts[0]).toMatch(/^Could not load regatta:/);
    expect(h.alerts[0]).toContain(words);
    await drawn();
    expect(pageState(h)).toBe(state);
    expect(JSON.stringify(screen())).toBe(JSON.stringify(shown));
    expect(Object.keys(h.service.boatTracks)).toHaveLength(boats);
  }, 60000);

  it('on an event whose races have no telemetry shows that event plainly empty: no clock, lines or banner of the race before', async () => {
    const { h, onLoad, screen } = await pageWithRace();
    await onLoad('no-rows', 'J/70 Open', { eventName: 'Quiet Cup', class: 'J/70', venue: 'Oslo, Norway' });
    expect(h.alerts).toEqual(['Could not load regatta:\n\nNo telemetry data found for any race in this regatta.']);
    expect(h.store.get('eventId')).toBe('no-rows');
    expect(h.store.get('regattaInfo')).toMatchObject({ eventName: 'Quiet Cup', venue: 'Oslo, Norway' });
    expect(Object.keys(h.service.boatTracks)).toEqual([]);
    expect(h.store.get('raceInfo')).toEqual({ gunTs: null, currentTs: null });
    expect(h.store.get('raceMilestones')).toBeNull();
    expect(h.service.courseWalkCourse).toEqual([]);
    expect(h.service._activeFinSn1).toBeNull();
    const now = screen();
    expect(now.header).toContain('Quiet Cup');
    // The notice says boat tracks replay: not when none loaded.
    expect(now.notice).toBe('none');
  }, 60000);

  it('picking a race without telemetry keeps the race on screen, and the selector on it', async () => {
    const { h, screen } = await pageWithRace();
    // A second race the service has no rows for.
    h.store.set('races', [...h.store.get('races'), { ...race, race_number: 2, begin: 1, start: 2, end: 3 }]);
    const shown = screen();
    const clock = [h.store.get('raceInfo'), h.store.get('raceMilestones'), h.store.get('timeRange')];
    const selector = document.getElementById('ls-race-selector') as HTMLSelectElement;
    expect(selector.selectedIndex).toBe(0);
    selector.selectedIndex = 1;
    selector.dispatchEvent(new Event('change'));
    await vi.waitFor(() => expect(h.store.get('loadingMessage')).toMatch(/^❌ Race 2 could not be loaded/));
    await new Promise((ok) => setTimeout(ok, 0));
    expect(h.store.get('activeRaceIndex')).toBe(0);
    expect(selector.selectedIndex).toBe(0);
    expect([h.store.get('raceInfo'), h.store.get('raceMilestones'), h.store.get('timeRange')]).toEqual(clock);
    expect(screen()).toEqual(shown);
    expect(Object.keys(h.service.boatTracks).length).toBeGreaterThan(4);
  }, 60000);
});
