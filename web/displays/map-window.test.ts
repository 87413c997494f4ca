// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StateStore, type MirrorChannel } from '../core/state-store';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from '../playback/race-build';
import {
  T0, beatRaceTelemetry, fixes, harness as playbackHarness, quietStore, showRace, tableOf, track,
} from '../playback/test-harness';
import { createMapWindowOpener } from './map-window-open';
import {
  createMapSync,
  MAP_SYNC_CHANNEL,
  parseMapWindowQuery,
  reportLineRaceIndex,
  setupMapWindow,
  type MapWindowDeps,
} from './map-window';

const T = 1_760_000_000_000;

function harness(over: Partial<{ isLoaded: boolean; isPlaying: boolean; currentTs: number }> = {}) {
  const store = quietStore();
  const svc = {
    isLoaded: true,
    isPlaying: false,
    currentTs: T,
    currentEventId: 'E1' as string | null,
    startPlayback: vi.fn(() => void (svc.isPlaying = true)),
    stop: vi.fn(() => void (svc.isPlaying = false)),
    seek: vi.fn(),
    ...over,
  };
  const positions: unknown[][] = [];
  const courses = { setPosition: vi.fn((...a: unknown[]) => positions.push(a)) };
  const getCourseManager = vi.fn(() => courses);
  const loadEvent = vi.fn(async () => {});
  const errors: unknown[][] = [];
  const sync = createMapSync({ store, streamService: svc, loadEvent, getCourseManager, console: { error: (...a: unknown[]) => errors.push(a) } });
  return { store, svc, sync, positions, courses, getCourseManager, loadEvent, errors };
}

describe('parseMapWindowQuery', () => {
  it.each([
    ['?view=map&eventId=E&division=J70', { mapOnly: true, eventId: 'E', division: 'J70' }],
    ['?view=map&division=J%2F70%20Open', { mapOnly: true, eventId: null, division: 'J/70 Open' }],
    ['?x=1&review=mapping', { mapOnly: true, eventId: null, division: null }],
    ['', { mapOnly: false, eventId: null, division: null }],
  ])('%s', (q, expected) => expect(parseMapWindowQuery(q)).toEqual(expected));
});

describe('map window channel messages', () => {
  it('loads once, from the first complete pair, and not again after a failure', async () => {
    const h = harness({ isLoaded: false });
    h.loadEvent.mockRejectedValueOnce(new Error('offline'));
    h.sync.handle({ eventId: 'E1' });
    expect(h.loadEvent).not.toHaveBeenCalled();
    h.sync.handle({ eventId: 'E1', division: 'J70' });
    h.sync.handle({ eventId: 'E2', division: 'Dragon' });
    await Promise.resolve();
    await Promise.resolve();
    expect(h.loadEvent.mock.calls).toEqual([['E1', 'J70']]);
    expect(h.store.get('regattaInfo')).toEqual({ eventId: 'E1', division: 'J70', eventName: 'J70 Regatta', class: 'J70', venue: '' });
    expect(h.errors[0][0]).toBe('Map window load failed');
  });

  it('changes nothing before the race is built', () => {
    const h = harness({ isLoaded: false });
    h.sync.handle({ isPlaying: true, currentTs: T + 60_000, selectedBoats: ['A'] });
    expect(h.svc.startPlayback).not.toHaveBeenCalled();
    expect(h.svc.seek).not.toHaveBeenCalled();
    expect(h.store.get('selectedBoats')).toEqual([]);
  });

  it.each([
    // playing, sender offset (ms), seeks
    [false, 200, false],
    [false, 300, true],
    [false, -300, true],
    [true, 1400, false],
    [true, 1600, true],
  ])('playing %s, %s ms off: seeks %s', (playing, off, seeks) => {
    const h = harness({ isPlaying: playing });
    h.sync.handle({ currentTs: T + off });
    expect(h.svc.seek).toHaveBeenCalledTimes(seeks ? 1 : 0);
  });

  it.each([0, 5e10, '1760000000000'])('never seeks to %s', (ts) => {
    const h = harness({ currentTs: 0 });
    h.sync.handle({ currentTs: ts });
    expect(h.svc.seek).not.toHaveBeenCalled();
  });

  it('starts or stops the clock first and then judges the seek by the new state', () => {
    const h = harness();
    h.sync.handle({ isPlaying: true, currentTs: T + 1000 });
    expect(h.svc.startPlayback).toHaveBeenCalledWith(false);
    expect(h.svc.seek).not.toHaveBeenCalled();
    h.sync.handle({ isPlaying: true });
    expect(h.svc.startPlayback).toHaveBeenCalledTimes(1);
    h.sync.handle({ isPlaying: false, currentTs: T + 1000 });
    expect(h.svc.stop).toHaveBeenCalledTimes(1);
    expect(h.svc.seek).toHaveBeenCalledWith(T + 1000);
  });

  it('writes a selection that is a list and a comparison mode that is present', () => {
    const h = harness();
    h.sync.handle({ selectedBoats: 'A' as never, comparisonMode: null });
    expect(h.store.get('selectedBoats')).toEqual([]);
    const before = h.store.get('comparisonMode');
    h.sync.handle(null);
    expect(h.store.get('comparisonMode')).toBe(before);
    h.sync.handle({ selectedBoats: ['A', '17'], comparisonMode: { active: true } });
    expect(h.store.get('selectedBoats')).toEqual(['A', '17']);
    expect(h.store.get('comparisonMode')).toEqual({ active: true });
  });

  it.each([
    ['3', 2],
    ['1', 0],
    ['0', 0],
    ['x', 0],
    ['-3', 0],
    ['12abc', 11],
  ])('report start line keyed %s goes to race index %s', (key, index) => expect(reportLineRaceIndex(key)).toBe(index));

  it('stores report start lines in the state and the course store, latitude first', () => {
    const h = harness();
    const lines = { '3': { rc: [12.5, 55.1], pin: [12.51, 55.11] }, '4': { rc: [12.5, 55.1] }, '5': { rc: ['x', 1], pin: [1, 2] } };
    h.sync.handle({ reportStartLines: lines });
    expect(h.store.get('reportStartLines')).toBe(lines);
    expect(h.getCourseManager).toHaveBeenCalledWith('E1');
    expect(h.positions).toEqual([
      ['manual_report_rc', 55.1, 12.5, 'rc', 'Committee Boat', 2],
      ['manual_report_pin', 55.11, 12.51, 'pin', 'Pin end', 2],
    ]);
  });

  it('keeps the state write when the course store fails', () => {
    const h = harness();
    h.courses.setPosition.mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => h.sync.handle({ reportStartLines: { '1': { rc: [1, 2], pin: [3, 4] } } })).not.toThrow();
    expect(h.store.get('reportStartLines')).toEqual({ '1': { rc: [1, 2], pin: [3, 4] } });
  });
});

describe('setupMapWindow', () => {
  afterEach(() => {
    document.body.innerHTML = '';
    document.body.className = '';
  });

  function setup(query: string, dashboards = true) {
    document.body.innerHTML =
      '<header><h1 id="app-title"></h1><div class="api-controls"><button id="dual-monitor-btn">🖥️ Monitor</button>' +
      '<button id="merge-windows-btn" style="display:none">🔗 Back to 1 Window</button></div></header><div id="map-container"></div>';
    const h = harness({ isLoaded: false });
    let channel: { onmessage: ((e: MessageEvent) => void) | null } | null = null;
    const dash = { toggleVisibility: vi.fn(() => true), resetPositions: vi.fn() };
    let visible = true;
    dash.toggleVisibility.mockImplementation(() => (visible = !visible));
    const deps: MapWindowDeps = {
      document, store: h.store, streamService: h.svc, loadEvent: h.loadEvent, getCourseManager: h.getCourseManager,
      createDashboards: dashboards ? () => dash : null,
      openChannel: (name) => {
        expect(name).toBe(MAP_SYNC_CHANNEL);
        channel = { onmessage: null };
        return channel;
      },
      setHostTitle: vi.fn(async () => {
        throw 'not running inside the host';
      }),
      closeWindow: vi.fn(), resizeMap: vi.fn(), setTimeout: (fn: () => void) => fn(), appTitle: 'Selvane v4.9', query,
    };
    const buttons = {
      dualMonitor: document.getElementById('dual-monitor-btn'), floatWindows: null, mergeWindows: document.getElementById('merge-windows-btn'),
    };
    setupMapWindow(deps, buttons);
    return { ...h, deps, dash, channel: () => channel!, $: (id: string) => document.getElementById(id) as HTMLElement };
  }

  it('turns the page into the map-only window and loads the event of its query', () => {
    const s = setup('?view=map&eventId=E9&division=J%2F70');
    expect(document.body.classList.contains('map-only-view')).toBe(true);
    expect(document.title).toBe('Selvane v4.9 — Tactical Map Viewer');
    expect(s.$('app-title').textContent).toBe('Selvane v4.9 — Tactical Map Viewer');
    expect(s.deps.setHostTitle).toHaveBeenCalledWith('Selvane v4.9 — Tactical Map Viewer');
    expect(s.$('dual-monitor-btn').style.display).toBe('none');
    const merge = s.$('merge-windows-btn');
    expect(merge.parentElement?.id).toBe('map-container');
    expect(merge.style.display).toBe('');
    merge.click();
    expect(s.deps.closeWindow).toHaveBeenCalled();
    expect(s.loadEvent).toHaveBeenCalledWith('E9', 'J/70');
    expect(s.deps.resizeMap).toHaveBeenCalledTimes(1);
  });

  it('waits for a message to bring the event without one in its query, and wires the dashboard buttons', () => {
    const s = setup('?view=map');
    expect(s.loadEvent).not.toHaveBeenCalled();
    s.channel().onmessage!({ data: { eventId: 'E1', division: 'J70' } } as MessageEvent);
    s.channel().onmessage!({ data: undefined } as MessageEvent);
    expect(s.loadEvent).toHaveBeenCalledTimes(1);
    const toggle = s.$('map-dashboards-btn');
    toggle.click();
    expect(toggle.style.background).toBe('rgba(15, 23, 42, 0.9)');
    toggle.click();
    expect(toggle.style.background).toBe('rgba(168, 85, 247, 0.2)');
    s.$('map-reset-ui-btn').click();
    expect(s.dash.resetPositions).toHaveBeenCalled();
  });
});

describe('the map-only window beside the main window', () => {
  /** Two windows' stores joined by their mirror channel, as two BroadcastChannels of one name. */
  function linkedStores() {
    const ends: MirrorChannel[] = [];
    const open = (): MirrorChannel => {
      const end: MirrorChannel = {
        onmessage: null,
        postMessage(message) {
          for (const other of ends) if (other !== end) other.onmessage?.({ data: structuredClone(message) } as MessageEvent);
        },
      };
      ends.push(end);
      return end;
    };
    return { main: new StateStore({ openChannel: open }), second: new StateStore({ openChannel: open }) };
  }

  it('loads and plays its own race without wiping the main window’s selection, overrides or clock', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    document.body.innerHTML = '<div id="map-container"></div>';
    const { main, second } = linkedStores();
    main.set('selectedBoats', ['DEN 2']);
    main.set('markPosOverrides', { manual_top: { lat: 55.9, lon: 12.6, label: 'Top', semanticRole: 'top' } });
    main.set('raceInfo', { gunTs: T0, currentTs: T0 + 60000 });
    const h = playbackHarness({ store: second });
    setupMapWindow({
      document, store: second, streamService: h.service, loadEvent: (e, d) => h.service.loadAndStart(e, d),
      getCourseManager: () => ({ setPosition() {} }), createDashboards: null, openChannel: () => null, setHostTitle: () => {},
      closeWindow() {}, resizeMap() {}, setTimeout: () => 0, appTitle: 'Selvane', query: '?view=map&eventId=E9&division=J%2F70',
    }, { dualMonitor: null, floatWindows: null, mergeWindows: null });
    await new Promise((r) => setTimeout(r, 0));
    showRace(h, tableOf({ '2': track('DEN 2', fixes(600, (t) => ({ north: t, east: 0 }))) }));
    h.service.seek(T0 + 300000);
    h.service.startPlayback(false);
    h.clock.advance(50);
    h.service.stop();

    expect(main.get('selectedBoats')).toEqual(['DEN 2']);
    expect(Object.keys(main.get('markPosOverrides') ?? {})).toEqual(['manual_top']);
    expect(main.get('raceInfo')).toEqual({ gunTs: T0, currentTs: T0 + 60000 });
    // And the main window's clock does not move this window's.
    main.set('raceInfo', { gunTs: T0, currentTs: T0 + 90000 });
    expect(second.get('raceInfo')!.currentTs).toBe(T0 + 300050);
    // The user's own switches still travel.
    second.set('isMarkEditMode', true);
    expect(main.get('isMarkEditMode')).toBe(true);
  });
});

describe('the map-only window opened from a paused main window', () => {
  const GUN = Date.UTC(2026, 5, 1, 12, 0, 0);
  const channels: BroadcastChannel[] = [];
  const openChannel = (name: string): BroadcastChannel => {
    const c = new BroadcastChannel(name);
    (c as unknown as { unref?: () => void }).unref?.();
    channels.push(c);
    return c;
  };
  afterEach(() => {
    for (const c of channels.splice(0)) c.close();
    vi.restoreAllMocks();
  });

  /** The main window with its event loaded and paused, and the opener that starts the second window's page. */
  async function twoWindows() {
    await loadEngineNode();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    document.body.innerHTML = '<div id="map-container"></div>';
    const main = playbackHarness({ store: new StateStore({ openChannel }), loadRace, telemetry: beatRaceTelemetry(GUN) });
    await main.service.loadAndStart('ev-sound', 'J/70');
    main.service.stop();
    let second: ReturnType<typeof playbackHarness> | null = null;
    const opener = createMapWindowOpener({
      host: () => null,
      open: (url) => {
        const h = playbackHarness({ store: new StateStore({ openChannel }), loadRace, telemetry: beatRaceTelemetry(GUN) });
        setupMapWindow({
          document, store: h.store, streamService: h.service, loadEvent: (e, d) => h.service.loadAndStart(e, d),
          getCourseManager: () => h.courses as never, createDashboards: null, openChannel, setHostTitle: () => {},
          closeWindow() {}, resizeMap() {}, setTimeout: () => 0, appTitle: 'Selvane', query: new URL(url).search,
        }, { dualMonitor: null, floatWindows: null, mergeWindows: null });
        second = h;
      },
      pageUrl: () => 'http://127.0.0.1:9/index.html',
      store: main.store as never,
      streamService: main.service,
      openChannel,
      now: () => Date.now(),
    });
    return { main, opener, second: () => second! };
  }

  it('opens on the main window\'s moment and selection, and lands on every paused seek', async () => {
    const { main, opener, second } = await twoWindows();
    main.service.seek(GUN + 60000);
    main.service.toggleSelectBoat('DEN 202');
    await opener.openMapWindow();
    await vi.waitFor(() => expect(second().service.isLoaded).toBe(true));
    await vi.waitFor(() => expect(second().service.currentTs).toBe(GUN + 60000));
    await vi.waitFor(() => expect(second().store.get('selectedBoats')).toEqual(['DEN 202']));

    // Each seek a moment after the last, well inside the clock's throttle.
    for (const t of [300, 360, 420, -60]) {
      main.service.seek(GUN + t * 1000);
      await vi.waitFor(() => expect(second().service.currentTs).toBe(GUN + t * 1000));
    }
    main.service.seek(GUN + 120000);
    main.service.seek(GUN + 240000);
    await vi.waitFor(() => expect(second().service.currentTs).toBe(GUN + 240000));
    expect(second().service.isPlaying).toBe(false);

    // Play and stop still travel, and a seek while playing keeps it playing there.
    main.service.startPlayback(false);
    await vi.waitFor(() => expect(second().service.isPlaying).toBe(true));
    main.service.seek(GUN + 200000);
    main.service.stop();
    await vi.waitFor(() => expect(second().service.isPlaying).toBe(false));
    await vi.waitFor(() => expect(second().service.currentTs).toBe(main.service.currentTs));
    expect(main.store.get('selectedBoats')).toEqual(['DEN 202']);
  });
});
