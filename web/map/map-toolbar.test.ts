// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CourseManager } from '../core/course-store';
import { runCourseEngineV2 } from '../course/fleet-engine';
import type { EngineView } from '../engine/fleet-course';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from '../playback/race-build';
import type { RunFleetEngine } from '../playback/stream-service';
import { beatRaceTelemetry, harness, MemoryStorage } from '../playback/test-harness';
import { dragEnd, dragMove, finishEditing, type EditContext } from './mark-editing';
import type { Fleet, FleetEntry } from '../core/race-records';
import { ACCENT } from '../ui/palette';
import {
  DARK_BUTTON,
  LEADER_LINES_KEY,
  chooseCourseLetter,
  comparisonChips,
  engineInfoHtml,
  engineLegTable,
  frameSelected,
  installToolbar,
  leaderLinesOn,
  nextPitch,
  toggleEngine,
  updateComparisonBar,
  zoomToLeader,
} from './map-toolbar';
import { fakePanel, fakePlayback } from './testing/fake-map';

const text = (html: string): string => html.replace(/<[^>]+>/g, '|').replace(/\|+/g, '|');
const click = (id: string): void => void document.getElementById(id)!.dispatchEvent(new Event('click', { bubbles: true }));

class MemoryStore {
  data = new Map<string, string>();
  getItem(k: string): string | null {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string): void {
    this.data.set(k, v);
  }
}

function entry(sail: string, sn: string, lat: number, lon: number, more: Partial<FleetEntry> = {}): FleetEntry {
  return { sail, sn, lat, lon, isMark: false, isRC: false, ...more } as FleetEntry;
}

describe('leader-line switch and tilt', () => {
  it.each([
    [null, true],
    ['on', true],
    ['garbage', true],
    ['off', false],
  ])('stored %s shows the lines: %s', (stored, on) => expect(leaderLinesOn(stored)).toBe(on));

  it.each([
    [0, 45],
    [20, 45],
    [20.5, 0],
    [45, 0],
  ])('from pitch %s the tilt goes to %s', (from, to) => expect(nextPitch(from)).toBe(to));
});

describe('view buttons', () => {
  it('flips the base map to the light-blue chart (boats with a dark halo) and back, the button then dark', () => {
    const { panel, map } = fakePanel();
    installToolbar(panel, () => [], () => new MemoryStore());
    const btn = document.getElementById('map-basemap-btn')!;
    expect(btn.textContent).toBe('Blue');
    const accent = btn.style.background;
    click('map-basemap-btn');
    expect(map.layout['satellite-layer'].visibility).toBe('none');
    expect(document.body.classList.contains('is-chartane-mode')).toBe(true);
    expect(map.paint['background-layer']['background-color']).toBe('#8ecae6');
    expect(map.paint['layer-leader-line']['line-color']).toBe('#000000');
    expect(map.layout['layer-fleet-halo'].visibility).toBe('visible');
    expect(btn.textContent).toBe('Chart');
    click('map-basemap-btn');
    expect(map.layout['satellite-layer'].visibility).toBe('visible');
    expect(document.body.classList.contains('is-chartane-mode')).toBe(false);
    expect(map.paint['background-layer']['background-color']).toBe('#0f172a');
    expect(map.paint['layer-leader-line']['line-color']).toBe('#fbbf24');
    expect(map.layout['layer-fleet-halo'].visibility).toBe('none');
    expect(btn.textContent).toBe('Blue');
    expect(btn.style.background.replace(/\s/g, '')).toBe(DARK_BUTTON.replace(/\s/g, ''));
    expect(btn.style.background).not.toBe(accent);
  });

  it('does nothing to a map that is not initialised yet', () => {
    const { panel, map } = fakePanel(fakePlayback(), false);
    installToolbar(panel, () => [], () => new MemoryStore());
    click('map-basemap-btn');
    click('map-tilt-btn');
    expect(map.layout['satellite-layer'].visibility).toBe('visible');
    expect(map.calls).toEqual([]);
  });

  it('tilts to 45 degrees and flattens again', () => {
    const { panel, map } = fakePanel();
    installToolbar(panel, () => [], () => new MemoryStore());
    click('map-tilt-btn');
    expect(map.calls.at(-1)).toEqual(['easeTo', { pitch: 45, duration: 1000 }]);
    expect(document.getElementById('map-tilt-btn')!.textContent).toBe('2D');
    map.pitch = 45;
    click('map-tilt-btn');
    expect(map.calls.at(-1)).toEqual(['easeTo', { pitch: 0, duration: 1000 }]);
    expect(document.getElementById('map-tilt-btn')!.textContent).toBe('3D');
  });

  it('starts with the leader lines stored off: dimmed button, hidden layer; a click stores "on"', () => {
    const { panel, map } = fakePanel();
    const storage = new MemoryStore();
    storage.setItem(LEADER_LINES_KEY, 'off');
    installToolbar(panel, () => [], () => storage);
    panel.applyLeaderLineVisibility();
    const btn = document.getElementById('map-leader-btn')!;
    expect(btn.style.opacity).toBe('0.75');
    expect(map.layout['layer-leader-line'].visibility).toBe('none');
    click('map-leader-btn');
    expect(storage.getItem(LEADER_LINES_KEY)).toBe('on');
    expect(btn.style.opacity).toBe('1');
    expect(map.layout['layer-leader-line'].visibility).toBe('visible');
  });
});

describe('comparison bar', () => {
  it('chips take the label and colour of the track under a device id, the value itself otherwise', () => {
    const tracks = { '1002': { sailNum: 'DEN 102', color: '#60a5fa' } } as never;
    expect(comparisonChips(['1002', 'GER 7'], tracks)).toEqual([
      { value: '1002', label: 'DEN 102', color: '#60a5fa' },
      { value: 'GER 7', label: 'GER 7', color: '#38bdf8' },
    ]);
  });

  it('lists the selection, removes a chip through the service and hides when empty, redrawing', () => {
    const pb = fakePlayback({ boatTracks: { '1002': { sailNum: 'DEN <b>102', color: 'red;background:url(x)' } } as never });
    const { panel, store, drawn } = fakePanel(pb);
    installToolbar(panel, () => [], () => new MemoryStore());
    store.set('selectedBoats', ['1002', 'GER 7']);
    store.set('comparisonMode', { active: true, trackMode: 'tail', unselectedOpacity: 0.15 });
    updateComparisonBar(panel);
    const bar = document.getElementById('comparison-action-bar')!;
    expect(bar.style.display).toBe('flex');
    expect(bar.textContent).toContain('🎯 Comparing (2)');
    expect(bar.textContent).toContain('DEN <b>102');
    expect(bar.querySelector('b')).toBeNull();
    expect(bar.querySelector('.comp-chip')!.getAttribute('style') ?? '').not.toContain('url');
    expect((document.getElementById('comp-track-mode-select') as HTMLSelectElement).value).toBe('tail');
    (bar.querySelector('.comp-remove') as HTMLElement).click();
    click('comp-reset-btn');
    const select = document.getElementById('comp-track-mode-select') as HTMLSelectElement;
    select.value = 'cumulative';
    select.dispatchEvent(new Event('change'));
    expect(pb.calls).toEqual(['toggle 1002', 'clear', 'mode cumulative']);
    store.set('selectedBoats', []);
    updateComparisonBar(panel);
    expect(bar.style.display).toBe('none');
    expect(drawn).toHaveLength(1);
  });
});

describe('course letter chooser', () => {
  it('sets the letter, saves, says so, waits for the rebuild and seeks back to the playhead', async () => {
    const pb = fakePlayback();
    const { panel, store } = fakePanel(pb);
    installToolbar(panel, () => [], () => new MemoryStore());
    const messages: unknown[] = [];
    store.subscribe('loadingMessage', (m) => messages.push(m));
    await chooseCourseLetter(store, pb, 'LA');
    expect(store.get('courseLetter')).toBe('LA');
    expect(pb.calls).toEqual(['save', 'recalculate', 'seek 5000']);
    expect(messages).toEqual(['🧭 Course LA — re-reading the legs…']);
    expect(document.getElementById('map-course-letter-btn')!.textContent).toBe('🧭 Course: LA');
    await chooseCourseLetter(store, pb, '');
    expect(store.get('courseLetter')).toBeNull();
    expect(messages[1]).toBe('🧭 Course cleared — back to automatic leg detection…');
    expect(document.getElementById('map-course-letter-btn')!.textContent).toBe('🧭 Course: —');
  });

  it('choosing the letter already set does nothing', async () => {
    const pb = fakePlayback();
    const { store } = fakePanel(pb);
    store.set('courseLetter', 'I');
    await chooseCourseLetter(store, pb, 'I');
    expect(pb.calls).toEqual([]);
  });

  it('opens the menu with the current option marked, and the next page click closes it', async () => {
    const { panel, store } = fakePanel();
    installToolbar(panel, () => [], () => new MemoryStore());
    store.set('courseLetter', 'O');
    click('map-course-letter-btn');
    const rows = [...document.querySelectorAll('#course-letter-menu .cl-opt')];
    expect(rows.map((r) => (r as HTMLElement).dataset.key)).toEqual(['', 'L', 'LA', 'L3', 'LA3', 'W3', 'WA3', 'I', 'O1', 'O', 'OW', 'O3']);
    expect(rows[9].textContent).toMatch(/^▸ O — outer trapezoid/);
    expect(rows[1].textContent).toMatch(/^ {2}L — windward-leeward/);
    // The opening click does not close it; the next one does.
    expect(document.getElementById('course-letter-menu')).not.toBeNull();
    await new Promise((r) => setTimeout(r, 5));
    document.body.dispatchEvent(new Event('click', { bubbles: true }));
    expect(document.getElementById('course-letter-menu')).toBeNull();
  });
});

describe('course engine switch', () => {
  it('flips the engine, restyles, says so and waits for the rebuild; a failed rebuild is ignored', async () => {
    const pb = fakePlayback({ recalculateCourse: () => Promise.reject(new Error('no rows')) });
    const { panel, store } = fakePanel(pb);
    installToolbar(panel, () => [], () => new MemoryStore());
    const btn = document.getElementById('map-engine-toggle-btn')!;
    const info = document.getElementById('map-engine-v2-info')!;
    expect(btn.textContent).toBe('⚙︎ Engine: v1');
    expect(info.style.display).toBe('none');
    await expect(toggleEngine(store, pb)).resolves.toBeUndefined();
    expect(store.get('engineV2')).toBe(true);
    expect(store.get('loadingMessage')).toBe('⚙︎ Engine v2 — re-resolving course…');
    expect(btn.textContent).toBe('⚙︎ Engine: v2');
    expect(info.textContent).toBe('⚙︎ Engine v2 — resolving…');
    store.set('engineV2Error', 'bad <input>');
    expect(info.textContent).toBe('⚙︎ Engine v2 error: bad <input>');
    await toggleEngine(store, pb);
    expect(info.style.display).toBe('none');
    expect(info.innerHTML).toBe('');
  });
});

const leg = (n: number, distM: number, elapsedSec: number, vmgKn: number | null, measured = true) =>
  ({ n, ts0: 0, ts1: 0, distM, madeGoodM: distM, elapsedSec, vmgKn, measured });

function boat(sail: string, legs: ReturnType<typeof leg>[], finish: { ts: number; dist: number; time: number; vmg: number } | null) {
  return {
    id: sail, sail, coveragePct: 100, legs,
    finishTs: finish?.ts ?? null, totalDistM: finish?.dist ?? 0, totalTimeSec: finish?.time ?? null, overallVmgKn: finish?.vmg ?? null,
  };
}

describe('engine result box', () => {
  it('tables each leg number over the measured legs and the finishers’ totals', () => {
    const boats = [
      boat('A', [leg(1, 1000, 400, 4), leg(2, 900, 300, 5)], { ts: 1, dist: 1900, time: 700, vmg: 4.5 }),
      boat('B', [leg(1, 1200, 500, 3, false), leg(2, 800, 350, 6)], { ts: 2, dist: 2000, time: 850, vmg: 4.1 }),
      boat('C', [leg(1, 1100, 450, 3.5)], null),
      boat('D', [], null),
    ];
    expect(engineLegTable(boats as never)).toEqual([
      { label: 'leg 1', distM: 1100, elapsedSec: 450, vmgKn: 4, count: '2/3', total: false },
      { label: 'leg 2', distM: 900, elapsedSec: 350, vmgKn: 6, count: '2/3', total: false },
      { label: 'total', distM: 2000, elapsedSec: 850, vmgKn: 4.5, count: '2 fin', total: true },
    ]);
    expect(engineLegTable([boat('D', [], null)] as never)).toEqual([]);
  });

  const view = (over: Partial<EngineView> = {}): EngineView => ({
    marks: [
      { name: 'Mark 1', lat: 55.91, lon: 12.55, bearing: 7, distanceM: 1480, confidence: 1, boatsAgreeing: 9, provenance: 'fleet' },
      { name: 'Mark 2', lat: 55.912345678, lon: 12.5, bearing: null, distanceM: null, confidence: 0.6, boatsAgreeing: 6, provenance: 'predicted-then-confirmed' },
    ],
    course: { letter: 'L2', fit: 1, sequence: [], printed: null, warning: null, runnerUp: { code: 'LA2', fit: 0.9, printed: '' } },
    boats: [boat('DEN 1', [leg(1, 1500, 600, 4.86)], { ts: 9, dist: 1500, time: 600, vmg: 4.9 })] as never,
    winner: { sail: 'DEN <1>', finishTs: 9, distM: 1500 },
    leg1MedianM: 1500,
    warnings: ['no wind & axis'],
    gun: null,
    wind: [{ deg: 7.4, how: '' }],
    ...over,
  });

  it.each([
    ['off', false, view(), null, ''],
    ['an error', true, view(), 'boom', '|⚙︎ Engine v2 error: boom|'],
    ['no result yet', true, null, null, '|⚙︎ Engine v2 — resolving…|'],
  ])('shows %s', (_name, on, v, err, want) => expect(text(engineInfoHtml(on, v, err))).toBe(want));

  it('shows the course with its runner-up, the facts, the marks, the leg table and the warnings, escaped', () => {
    const html = engineInfoHtml(true, view(), null);
    const t = text(html);
    expect(t).toContain('⚙︎ Engine v2 — |L2| (fit 1.00, runner-up LA2 0.90)');
    expect(t).toContain('|wind 007° · winner DEN &lt;1&gt; (1500 m) · leg 1 ≈ 1500 m|');
    expect(t).toContain('|Mark 1 007° × 1480 m · 9 boats (fleet)|');
    expect(t).toContain('|Mark 2 55.91235,12.50000 · 6 boats (predicted-then-confirmed)|');
    expect(t).toContain('|leg|dist|time|VMG|boats|leg 1|1500 m|600 s|4.86 kn|1/1|total|1500 m|600 s|4.90 kn|1 fin|');
    expect(t).toContain('|⚠ no wind &amp; axis|');
    expect(html).toContain(`color:${ACCENT}`);
  });

  it('says "no course" with the classifier’s warning, and leaves out facts it does not know', () => {
    const t = text(engineInfoHtml(true, view({
      course: { letter: null, fit: 0, sequence: [], printed: null, warning: 'no Appendix S course fully explains the sailed sequence (empty)', runnerUp: null },
      winner: null, leg1MedianM: null, wind: [], marks: [], boats: [], warnings: [],
    }), null));
    expect(t).toBe('|⚙︎ Engine v2 — |no course| — no Appendix S course fully explains the sailed sequence (empty)|');
  });

  it('shows the boats\' legs as unclassified when no course is named', () => {
    const t = text(engineInfoHtml(true, view({
      course: { letter: null, fit: 0, sequence: ['m1'], printed: null, warning: 'no Appendix S course fully explains the sailed sequence (m1)', runnerUp: null },
      winner: null, leg1MedianM: null, warnings: [],
      boats: [boat('DEN 1', [], null), boat('DEN 2', [], null)] as never,
    }), null));
    expect(t).toContain('|legs unclassified (2 boats): no course named|');
    expect(t).not.toContain('leg 1');
  });
});

describe('camera', () => {
  let fleet: Fleet;
  beforeEach(() => {
    fleet = {
      'DEN 1': entry('DEN 1', '11', 55.9, 12.5, { rank: 2 } as never),
      'DEN 2': entry('DEN 2', '12', 55.91, 12.52, { rank: 1 } as never),
      'DEN 3': entry('DEN 3', '13', 55.92, 12.51),
      'Top Mark': entry('Top Mark', '90', 55.95, 12.6, { isMark: true }),
      'NaN boat': entry('NaN boat', '14', Number.NaN, 12.5),
    };
  });
  afterEach(() => vi.restoreAllMocks());

  it('centres one selected boat at the same zoom and fits three at zoom 16 at most', () => {
    const { panel, map, store } = fakePanel();
    store.set('fleet', fleet);
    store.set('selectedBoats', ['12', 'Top Mark', 'NaN boat']);
    frameSelected(panel);
    expect(map.calls).toEqual([['jumpTo', { center: [12.52, 55.91] }]]);
    store.set('selectedBoats', ['DEN 1', '12', 'DEN 3']);
    frameSelected(panel);
    expect(map.calls[1]).toEqual(['fitBounds', { bounds: [[12.5, 55.9], [12.52, 55.92]], padding: 90, maxZoom: 16, animate: false }]);
  });

  it('flies to the boat ranked first, else the first competitor; nothing without one', () => {
    const { panel, map, store } = fakePanel();
    store.set('fleet', fleet);
    zoomToLeader(panel);
    expect(map.calls).toEqual([['flyTo', { center: [12.52, 55.91], zoom: 16.5, duration: 1200 }]]);
    store.set('fleet', { 'Top Mark': fleet['Top Mark'] });
    zoomToLeader(panel);
    expect(map.calls).toHaveLength(1);
  });
});

describe('the engine result box across a mark edit', () => {
  it('shows the run of the rebuild that finishing the edit makes', async () => {
    await loadEngineNode();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const gun = Date.UTC(2026, 5, 1, 12, 0, 0);
    const f = fakePanel(null);
    const storage = new MemoryStorage();
    const cm = new CourseManager('', { storage: () => storage, division: () => f.store.get('division') ?? null });
    const h = harness({
      store: f.store, loadRace, telemetry: beatRaceTelemetry(gun), runEngineV2: (t, x) => runCourseEngineV2(t, x),
      storage: () => storage, getCourseManager: (id) => (id ? cm.setEventId(id) : cm),
    });
    (f.panel.services as { playback: () => unknown }).playback = () => h.service;
    installToolbar(f.panel, () => []);
    f.store.set('engineV2', true);
    await h.service.loadAndStart('ev-sound', 'J/70');
    const box = (): string => document.getElementById('map-engine-v2-info')!.innerHTML;
    const first = f.store.get('engineV2Result');
    expect(box()).toBe(engineInfoHtml(true, first, null));

    const ctx: EditContext = { store: f.store, playback: h.service as never, courseStore: () => cm as never, redraw: () => {} };
    f.store.set('isMarkEditMode', true);
    const pin = Object.values(f.store.get('fleet')).find((e) => e.sail === 'Pin end')!;
    dragMove(ctx, String(pin.sn), { lat: pin.lat, lon: pin.lon - 0.004 });
    dragEnd(ctx, String(pin.sn), { lat: pin.lat, lon: pin.lon });
    await finishEditing(ctx);
    const second = f.store.get('engineV2Result');
    expect(second).not.toBe(first);
    expect(box()).toBe(engineInfoHtml(true, second, f.store.get('engineV2Error')));
  });
});

describe('the course engine switch on a race on screen', () => {
  const gun = Date.UTC(2026, 5, 1, 12, 0, 0);

  async function raceOnScreen(engine: RunFleetEngine) {
    await loadEngineNode();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = fakePanel(null);
    const storage = new MemoryStorage();
    const cm = new CourseManager('', { storage: () => storage, division: () => f.store.get('division') ?? null });
    const builds: number[] = [];
    const h = harness({
      store: f.store, telemetry: beatRaceTelemetry(gun), runEngineV2: engine,
      loadRace: (svc, i) => {
        builds.push(i);
        return loadRace(svc, i);
      },
      storage: () => storage, getCourseManager: (id) => (id ? cm.setEventId(id) : cm),
    });
    (f.panel.services as { playback: () => unknown }).playback = () => h.service;
    installToolbar(f.panel, () => []);
    await h.service.loadAndStart('ev-sound', 'J/70');
    h.service.seek(gun + 200000);
    h.service.startPlayback(false);
    builds.length = 0;
    const box = document.getElementById('map-engine-v2-info')!;
    return { f, h, cm, builds, box };
  }
  afterEach(() => vi.restoreAllMocks());

  it('runs the engine on the race as built, which keeps playing where it was; switched off, the box goes', async () => {
    const { f, h, builds, box } = await raceOnScreen((t, x) => runCourseEngineV2(t, x));
    const tracks = h.service.boatTracks;
    const fleet = f.store.get('fleet');
    click('map-engine-toggle-btn');
    await vi.waitFor(() => expect(f.store.get('engineV2Result')).toBeTruthy());
    expect(builds).toEqual([]);
    expect(h.service.boatTracks).toBe(tracks);
    expect(f.store.get('fleet')).toBe(fleet);
    expect(h.service.currentTs).toBe(gun + 200000);
    expect(h.service.isPlaying).toBe(true);
    // The view of the engine run on the same race by itself.
    const view = runCourseEngineV2(tracks, h.service.engineV2Facts()).app;
    expect(f.store.get('engineV2Result')).toEqual(view);
    expect(box.innerHTML).toBe(engineInfoHtml(true, view, null));

    await toggleEngine(f.store, h.service);
    expect(builds).toEqual([]);
    expect(box.style.display).toBe('none');
    expect(f.store.get('engineV2Result')).toBeNull();
    h.service.stop();
  });

  it("shows the engine's failure without rebuilding the race", async () => {
    const { f, builds, box, h } = await raceOnScreen(() => {
      throw new Error('engine fell over');
    });
    await toggleEngine(f.store, h.service);
    expect(builds).toEqual([]);
    expect(box.textContent).toBe('⚙︎ Engine v2 error: engine fell over');
    h.service.stop();
  });

  it('rebuilds the race first when a mark was moved and the race not yet recalculated', async () => {
    const { f, h, cm, builds } = await raceOnScreen((t, x) => runCourseEngineV2(t, x));
    const ctx: EditContext = { store: f.store, playback: h.service as never, courseStore: () => cm as never, redraw: () => {} };
    f.store.set('isMarkEditMode', true);
    const pin = Object.values(f.store.get('fleet')).find((e) => e.sail === 'Pin end')!;
    dragMove(ctx, String(pin.sn), { lat: pin.lat, lon: pin.lon - 0.004 });
    dragEnd(ctx, String(pin.sn), { lat: pin.lat, lon: pin.lon - 0.004 });
    expect(f.store.get('isCourseVerified')).toBe(false);
    await toggleEngine(f.store, h.service);
    expect(builds).toEqual([0]);
    expect(f.store.get('engineV2Result')).toEqual(runCourseEngineV2(h.service.boatTracks, h.service.engineV2Facts()).app);
    h.service.stop();
  });
});
