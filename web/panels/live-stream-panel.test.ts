// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RaceRecord } from '../core/telemetry-records';
import { T0, harness, markTrack, showRace, tableOf, track, fixes } from '../playback/test-harness';
import { LiveStreamPanel, NO_SELECTION_ALERT } from './live-stream-panel';
import type { RaceExporter } from '../export/race-exporter';
import type { RaceExports } from './race-exports';

// The page's exporter fits the panel's seam.
export const exporterFits = (x: RaceExporter): RaceExports => x;

const RANGE = { min: T0 - 180000, max: T0 + 3600000 };

function setup(exports: RaceExports | null = null) {
  document.body.innerHTML = '<div id="live-stream-container"></div><input id="field"><textarea id="notes"></textarea>';
  const h = harness();
  const log = { log: vi.fn(), error: vi.fn() };
  const alerts: string[] = [];
  const panel = new LiveStreamPanel('live-stream-container', {
    store: h.store, streamService: h.service, document, window, alert: (m) => alerts.push(m), exports, console: log,
  });
  showRace(h, tableOf({ '1': markTrack('Pin end', 'pin', { north: 0, east: -100 }), '2': track('DEN 2', fixes(600, (t) => ({ north: t, east: 0 })), { color: '#f00' }) }), T0, RANGE);
  h.service.seek(T0);
  vi.advanceTimersByTime(200);
  const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
  return { h, panel, log, alerts, $ };
}

const key = (code: string, target: EventTarget = window) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true }));

beforeEach(() => {
  vi.useFakeTimers({ now: 5_000_000 });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('LiveStreamPanel clock and controls', () => {
  it('drawn after the tick: the clock, the distances and the wind card once for the latest fleet', () => {
    document.body.innerHTML = '<div id="live-stream-container"></div>';
    const h = harness();
    const later: (() => void)[] = [];
    new LiveStreamPanel('live-stream-container', {
      store: h.store, streamService: h.service, document, window, alert: () => {}, console: { log: vi.fn(), error: vi.fn() },
      defer: (run) => later.push(run),
    });
    const drawAll = () => { while (later.length) later.shift()!(); };
    showRace(h, tableOf({ '1': markTrack('Pin end', 'pin', { north: 0, east: -100 }), '2': track('DEN 2', fixes(600, (t) => ({ north: t, east: 0 }))) }), T0, RANGE);
    h.service.seek(T0);
    vi.advanceTimersByTime(200);
    drawAll();
    const timer = document.getElementById('ls-timer')!;
    expect(timer.textContent).toBe('+00:00');
    h.service.seek(T0 + 10000);
    vi.advanceTimersByTime(200);
    h.service.seek(T0 + 20000);
    vi.advanceTimersByTime(200);
    // Nothing drawn inside the ticks; one drawing of each kind is waiting.
    expect(timer.textContent).toBe('+00:00');
    expect(later.length).toBeLessThanOrEqual(2);
    drawAll();
    expect(timer.textContent).toBe('+00:20');
  });

  it('shows the race clock against the gun and follows a synced gun', () => {
    const { h, $, log } = setup();
    expect($('ls-timer').textContent).toBe('+00:00');
    expect(($('ls-time-slider') as HTMLInputElement).disabled).toBe(false);
    h.service.seek(T0 + 30000);
    vi.advanceTimersByTime(200);
    expect($('ls-timer').textContent).toBe('+00:30');
    $('ls-sync-gun-btn').click();
    vi.advanceTimersByTime(200);
    expect($('ls-timer').textContent).toBe('+00:00');
    expect(log.log).toHaveBeenCalledWith(`📍 Authoritative start gun (00:00) synced to timestamp: ${T0 + 30000}`);
    h.service.seek(T0);
    vi.advanceTimersByTime(200);
    expect($('ls-timer').textContent).toBe('-00:30');
  });

  it('leaves its nodes alone when the clock is drawn again with nothing new to show', () => {
    const { h, $ } = setup();
    const writes: MutationRecord[] = [];
    const watch = new MutationObserver((m) => writes.push(...m));
    watch.observe($('live-stream-container'), { childList: true, subtree: true, characterData: true, attributes: true });
    h.store.set('raceInfo', { ...h.store.get('raceInfo')! });
    vi.advanceTimersByTime(200);
    expect(watch.takeRecords().concat(writes).map((m) => `${m.type} ${(m.target as Element).id ?? ''} ${m.attributeName ?? ''}`)).toEqual([]);
    h.service.seek(T0 + 61000);
    vi.advanceTimersByTime(200);
    expect($('ls-timer').textContent).toBe('+01:01');
    watch.disconnect();
  });

  it('plays and pauses from the button and Space, and seeks with the arrows, not while typing', () => {
    const { h, $ } = setup();
    $('ls-play-btn').click();
    vi.advanceTimersByTime(200);
    expect(h.service.isPlaying).toBe(true);
    expect($('ls-play-btn').textContent).toBe('Pause');
    expect($('ls-status-text').textContent).toBe('✅ 100% Race Data Loaded');
    expect($('ls-status-indicator').className).toBe('status-indicator status-connected');
    key('Space');
    vi.advanceTimersByTime(200);
    expect(h.service.isPlaying).toBe(false);
    expect($('ls-play-btn').textContent).toBe('Play');
    expect($('ls-status-text').textContent).toBe('Status: disconnected');
    expect($('ls-status-indicator').className).toBe('status-indicator status-disconnected');

    key('ArrowRight');
    expect(h.service.currentTs).toBe(T0 + 5000);
    key('ArrowLeft');
    key('ArrowLeft');
    expect(h.service.currentTs).toBe(T0 - 5000);

    for (const id of ['field', 'notes', 'ls-race-selector']) {
      $(id).focus();
      key('Space', $(id));
      key('ArrowRight', $(id));
    }
    expect(h.service.isPlaying).toBe(false);
    expect(h.service.currentTs).toBe(T0 - 5000);
  });

  it('rewinds no further than the start of the range and jumps to two minutes before the gun', () => {
    const { h, $ } = setup();
    h.service.seek(RANGE.min + 2000);
    $('ls-rewind-btn').click();
    expect(h.service.currentTs).toBe(RANGE.min);
    $('ls-jump-prestart-btn').click();
    expect(h.service.currentTs).toBe(T0 - 120000);
  });

  it('does nothing for the pre-start jump before a gun is known', () => {
    const { h, $ } = setup();
    h.store.set('raceInfo', { gunTs: null, currentTs: T0 + 1000 });
    h.service.seek(T0 + 1000);
    $('ls-jump-prestart-btn').click();
    expect(h.service.currentTs).toBe(T0 + 1000);
  });

  it('sets the speed and seeks while the slider is dragged', () => {
    const { h, $ } = setup();
    const speed = $<HTMLSelectElement>('ls-speed-select');
    expect([...speed.options].map((o) => o.textContent)).toEqual(['1x Speed', '2x Speed', '5x Speed', '20x Speed']);
    speed.value = '20';
    speed.dispatchEvent(new Event('change'));
    expect(h.service.playbackSpeed).toBe(20);

    const slider = $<HTMLInputElement>('ls-time-slider');
    slider.dispatchEvent(new Event('mousedown'));
    slider.value = String(T0 + 65000);
    slider.dispatchEvent(new Event('input'));
    expect(h.service.currentTs).toBe(T0 + 65000);
    expect($('ls-timer').textContent).toBe('+01:05');
    slider.dispatchEvent(new Event('change'));
    expect(h.service.currentTs).toBe(T0 + 65000);
  });
});

describe('LiveStreamPanel race selector and regatta card', () => {
  const races: RaceRecord[] = [
    { race_number: 3, start_number: 1, begin: null, start: T0, end: null },
    { race_number: 4, start_number: 1, begin: null, start: T0, end: null },
    { race_number: 4, start_number: 2, begin: null, start: null, end: null },
  ];

  it('lists the races with their cache icon and loads the one chosen', () => {
    const { h, $ } = setup();
    const load = vi.spyOn(h.service, 'loadRace').mockResolvedValue(true);
    h.service.raceRowsCache.set(0, [[1]]);
    h.store.set('races', races);
    h.store.set('activeRaceIndex', 2);
    const sel = $<HTMLSelectElement>('ls-race-selector');
    expect(sel.style.display).toBe('block');
    expect([...sel.options].map((o) => o.textContent)).toEqual([
      '⚡ Race 3 (cached)', '☁️ Race 4 · start 1', '☁️ Race 4 · start 2 · no start time',
    ]);
    expect(sel.selectedIndex).toBe(2);
    sel.value = '1';
    sel.dispatchEvent(new Event('change'));
    expect(load).toHaveBeenCalledWith(1);
  });

  it('fills the regatta card with escaped texts and the race of the active start', () => {
    const { h, $ } = setup();
    h.store.set('races', races);
    h.store.set('activeRaceIndex', 2);
    h.store.set('regattaInfo', { eventName: 'Sound <Cup> & "Co"', class: 'J/70' } as never);
    const card = $('ls-regatta-info');
    expect(card.style.display).toBe('block');
    expect(card.querySelector('strong')?.textContent).toBe('Sound <Cup> & "Co"');
    expect(card.textContent).toContain('Race 4 (start 2) of 2');
    expect(card.textContent).toContain('Venue—');
    expect(card.textContent).toContain('Boats1');
  });

  it('shows the course notice only when no course, report line or mark is known', () => {
    const { h, $ } = setup();
    h.store.set('courseAvailable', false);
    expect($('ls-course-notice').style.display).toBe('none');
    h.service.boatTracks = tableOf({ '2': track('DEN 2', fixes(10, () => ({ north: 0, east: 0 }))) });
    h.store.set('fleet', {});
    expect($('ls-course-notice').style.display).toBe('block');
    h.store.set('reportStartLines', { '1': {} } as never);
    expect($('ls-course-notice').style.display).toBe('none');
  });

  it('says why the course is missing instead of the notice, as text', () => {
    const { h, $ } = setup();
    h.service.boatTracks = tableOf({ '2': track('DEN 2', fixes(10, () => ({ north: 0, east: 0 }))) });
    h.store.set('courseAvailable', false);
    h.store.set('fleet', {});
    expect($('ls-course-notice').style.display).toBe('block');
    h.store.set('courseNote', 'The course marks are missing: the course answer failed (<b>HTTP 500</b>).');
    expect($('ls-course-notice').style.display).toBe('none');
    const note = $('ls-course-note');
    expect(note.style.display).toBe('block');
    expect(note.textContent).toBe('⚠️ The course marks are missing: the course answer failed (<b>HTTP 500</b>).');
    expect(note.querySelector('b')).toBeNull();
    h.store.set('courseNote', null);
    expect(note.style.display).toBe('none');
    expect($('ls-course-notice').style.display).toBe('block');
  });
});

describe('LiveStreamPanel export buttons', () => {
  function exportsWith(over: Partial<RaceExports>): RaceExports {
    return {
      exportRaceJSON: vi.fn(async () => ({ filename: 'r.json' })),
      exportSelectedBoatsJSON: vi.fn(async () => ({ filename: 's.json' })),
      exportAllRacesJSON: vi.fn(async () => ({ filename: 'a.json' })),
      exportForAI: vi.fn(async () => ({ bytes: 3 * 1048576 + 200000 })),
      exportStartWindow: vi.fn(async () => ({ boats: 14 })),
      ...over,
    };
  }

  it('stays disabled without exporters and shows the block once a load ends idle with a race', () => {
    const { h, $ } = setup(null);
    expect(($('ls-download-json-btn') as HTMLButtonElement).disabled).toBe(true);
    h.store.set('apiStatus', 'loading');
    expect($('ls-download-section').style.display).toBe('none');
    h.store.set('apiStatus', 'idle');
    expect($('ls-download-section').style.display).toBe('flex');
  });

  it.each([
    ['ls-download-json-btn', '⏳ Exporting...', '✅ Exported!', 2000, '📥 Export This Race (JSON)'],
    ['ls-download-all-btn', '⏳ Exporting all races...', '✅ All races exported!', 2000, '📦 Export All Races (JSON)'],
    ['ls-download-ai-btn', '⏳ Building AI export...', '✅ 3.2 MB exported', 3000, '🤖 Export for Selvane AI'],
    ['ls-download-start-btn', '⏳ Cutting start window...', '✅ 14 boats exported', 3000, '🏁 Export Start Window (−2 → +10 min)'],
  ])('%s: busy, result label, idle again after the hold', async (id, busy, done, hold, idle) => {
    const { $ } = setup(exportsWith({}));
    const b = $<HTMLButtonElement>(id);
    b.click();
    expect(b.textContent).toBe(busy);
    expect(b.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(b.textContent).toBe(done);
    await vi.advanceTimersByTimeAsync(hold - 1);
    expect(b.textContent).toBe(done);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.textContent).toBe(idle);
    expect(b.disabled).toBe(false);
  });

  it('gives the idle label back at once after a decline, and a failure label after a throw', async () => {
    const { $, log } = setup(exportsWith({ exportRaceJSON: vi.fn(async () => undefined), exportStartWindow: vi.fn(async () => { throw new Error('disk full'); }) }));
    const race = $<HTMLButtonElement>('ls-download-json-btn');
    race.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(race.textContent).toBe('📥 Export This Race (JSON)');
    expect(race.disabled).toBe(false);

    const start = $<HTMLButtonElement>('ls-download-start-btn');
    start.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(start.textContent).toBe('❌ Export failed');
    expect(log.error).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3000);
    expect(start.textContent).toBe('🏁 Export Start Window (−2 → +10 min)');
  });

  it('treats a cancelled save as a decline and a reported failed save as a failure', async () => {
    const { $, log } = setup(exportsWith({ exportRaceJSON: vi.fn(async () => 'cancelled'), exportAllRacesJSON: vi.fn(async () => 'failed') }));
    const race = $<HTMLButtonElement>('ls-download-json-btn');
    race.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(race.textContent).toBe('📥 Export This Race (JSON)');
    const all = $<HTMLButtonElement>('ls-download-all-btn');
    all.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(all.textContent).toBe('❌ Export failed');
    expect(log.error).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2000);
    expect(all.textContent).toBe('📦 Export All Races (JSON)');
  });

  it('keeps a button disabled while its export does not exist', () => {
    const { $ } = setup({ exportRaceJSON: vi.fn(async () => 'downloaded') });
    expect($<HTMLButtonElement>('ls-download-json-btn').disabled).toBe(false);
    expect($<HTMLButtonElement>('ls-download-ai-btn').disabled).toBe(true);
    expect($<HTMLButtonElement>('ls-download-start-btn').disabled).toBe(true);
  });

  it('asks for a selection before exporting selected boats', async () => {
    const x = exportsWith({});
    const { $, alerts, h } = setup(x);
    const b = $<HTMLButtonElement>('ls-download-selected-btn');
    b.click();
    expect(alerts).toEqual([NO_SELECTION_ALERT]);
    expect(b.textContent).toBe('⭐ Export Selected Boats (JSON)');
    expect(x.exportSelectedBoatsJSON).not.toHaveBeenCalled();
    h.store.set('selectedBoats', ['2']);
    b.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.textContent).toBe('✅ Exported Selected!');
  });
});
