import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetEventState, stateDefaults, STATE_KEY_OWNERS } from './state-keys';
import { MAP_WINDOW_LOCAL_KEYS } from '../displays/map-window';
import { MIRROR_CHANNEL_NAME, StateStore, type MirrorChannel } from './state-store';

/**
 * Broadcast channels joined in pairs: posts are structured-cloned (as the platform does) and queued until `flush`.
 * `posted` holds the state writes; the windows' words about themselves go to `announced`.
 */
class FakeHub {
  readonly channels: FakeChannel[] = [];
  readonly posted: { from: FakeChannel; data: unknown }[] = [];
  readonly announced: { from: FakeChannel; data: unknown }[] = [];
  private queue: { to: FakeChannel; data: unknown }[] = [];
  open = (name: string): MirrorChannel => {
    expect(name).toBe(MIRROR_CHANNEL_NAME);
    const ch = new FakeChannel(this);
    this.channels.push(ch);
    return ch;
  };
  post(from: FakeChannel, message: unknown): void {
    const data = structuredClone(message);
    (typeof (data as { peer?: unknown }).peer === 'string' ? this.announced : this.posted).push({ from, data });
    for (const to of this.channels) if (to !== from) this.queue.push({ to, data: structuredClone(data) });
  }
  deliver(to: FakeChannel, data: unknown): void {
    to.onmessage?.({ data } as MessageEvent);
  }
  /** Delivers until no window posts anything more. */
  flush(): void {
    for (let guard = 0; this.queue.length > 0; guard++) {
      if (guard > 1000) throw new Error('mirror does not go quiet');
      const { to, data } = this.queue.shift()!;
      this.deliver(to, data);
    }
  }
}

class FakeChannel implements MirrorChannel {
  onmessage: ((event: MessageEvent) => void) | null = null;
  constructor(private readonly hub: FakeHub) {}
  postMessage(message: unknown): void {
    this.hub.post(this, message);
  }
}

function twoWindows() {
  const hub = new FakeHub();
  const main = new StateStore({ openChannel: hub.open });
  const second = new StateStore({ openChannel: hub.open });
  return { hub, main, second };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('StateStore construction', () => {
  it('starts with the seventeen defaults and nothing else', () => {
    const { main } = twoWindows();
    expect(main.state.size).toBe(17);
    expect(main.get('fleet')).toEqual({});
    expect(main.get('races')).toEqual([]);
    expect(main.get('raceInfo')).toEqual({ gunTs: null, currentTs: null });
    expect(main.get('timeRange')).toEqual({ min: 0, max: 0 });
    expect(main.get('comparisonMode')).toEqual({ active: false, trackMode: 'cumulative', unselectedOpacity: 0.15 });
    expect(main.get('course')).toBeUndefined();
    expect(main.get('loadingMessage')).toBeUndefined();
  });

  it('gives each store its own default objects', () => {
    const { main, second } = twoWindows();
    expect(main.get('fleet')).not.toBe(second.get('fleet'));
  });

  it('works locally when the channel cannot be opened', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const err = new Error('no channels here');
    const s = new StateStore({
      openChannel: () => {
        throw err;
      },
    });
    expect(warn).toHaveBeenCalledWith('BroadcastChannel not supported:', err);
    expect(s.channel).toBeNull();
    const seen: unknown[] = [];
    s.subscribe('eventId', (v) => seen.push(v));
    s.set('eventId', 'e1');
    expect(seen).toEqual(['e1']);
    expect(s.get('eventId')).toBe('e1');
  });

  it('opens the platform channel by default', () => {
    const s = new StateStore();
    expect(s.channel).not.toBeNull();
  });
});

describe('StateStore#subscribe and #set', () => {
  it('notifies on every write, also of an unchanged value, and passes the stored object itself', () => {
    const { main } = twoWindows();
    const seen: unknown[] = [];
    main.subscribe('fleet', (v) => seen.push(v));
    const fleet = {};
    main.set('fleet', fleet);
    main.set('fleet', fleet);
    expect(seen).toEqual([fleet, fleet]);
    expect(seen[0]).toBe(fleet);
    expect(main.get('fleet')).toBe(fleet);
  });

  it('does not call a new subscriber with the current value', () => {
    const { main } = twoWindows();
    const cb = vi.fn();
    main.subscribe('eventId', cb);
    expect(cb).not.toHaveBeenCalled();
  });

  it('calls a callback subscribed twice twice; each unsubscribe call removes one occurrence while any is left', () => {
    const { main } = twoWindows();
    const cb = vi.fn();
    const off1 = main.subscribe('eventId', cb);
    main.subscribe('eventId', cb);
    main.set('eventId', 'a');
    expect(cb).toHaveBeenCalledTimes(2);
    off1();
    main.set('eventId', 'b');
    expect(cb).toHaveBeenCalledTimes(3);
    off1();
    off1();
    main.set('eventId', 'c');
    expect(cb).toHaveBeenCalledTimes(3);
  });

  it('runs a pass over a copy: self-unsubscribe and subscribing during the pass do not disturb it', () => {
    const { main } = twoWindows();
    const calls: string[] = [];
    const late = () => calls.push('late');
    const off = main.subscribe('division', () => {
      calls.push('first');
      off();
      main.subscribe('division', late);
    });
    main.subscribe('division', () => calls.push('second'));
    main.set('division', 'A');
    expect(calls).toEqual(['first', 'second']);
    main.set('division', 'B');
    expect(calls).toEqual(['first', 'second', 'second', 'late']);
  });

  it('hands later callbacks the newer value after a nested write and posts the inner write first', () => {
    const { hub, main } = twoWindows();
    const seen: unknown[] = [];
    main.subscribe('activeRaceIndex', (v) => {
      seen.push(['a', v]);
      if (v === 1) main.set('activeRaceIndex', 2);
    });
    main.subscribe('activeRaceIndex', (v) => seen.push(['b', v]));
    main.set('activeRaceIndex', 1);
    expect(seen).toEqual([
      ['a', 1],
      ['a', 2],
      ['b', 2],
      ['b', 2],
    ]);
    expect(hub.posted.map((p) => p.data)).toEqual([
      { key: 'activeRaceIndex', value: 2 },
      { key: 'activeRaceIndex', value: 1 },
    ]);
  });

  it('lets a throwing subscriber end the write: stored, later subscribers skipped, nothing posted', () => {
    const { hub, main } = twoWindows();
    const later = vi.fn();
    main.subscribe('eventId', () => {
      throw new Error('boom');
    });
    main.subscribe('eventId', later);
    expect(() => main.set('eventId', 'x')).toThrow('boom');
    expect(main.get('eventId')).toBe('x');
    expect(later).not.toHaveBeenCalled();
    expect(hub.posted).toEqual([]);
  });
});

describe('StateStore mirror', () => {
  it('brings the second window along and does not echo', () => {
    const { hub, main, second } = twoWindows();
    const onSecond = vi.fn();
    second.subscribe('selectedBoats', onSecond);
    main.set('selectedBoats', ['101', 'DEN 7']);
    hub.flush();
    expect(second.get('selectedBoats')).toEqual(['101', 'DEN 7']);
    expect(onSecond).toHaveBeenCalledWith(['101', 'DEN 7']);
    expect(hub.posted).toHaveLength(1);
    expect(hub.posted[0].from).toBe(main.channel);
  });

  it.each(['loadingMessage', 'apiStatus'] as const)('keeps %s in its own window', (key) => {
    const { hub, main, second } = twoWindows();
    const local = vi.fn();
    main.subscribe(key, local);
    main.set(key, 'loading');
    hub.flush();
    expect(local).toHaveBeenCalledWith('loading');
    expect(hub.posted).toEqual([]);
    expect(second.get(key)).toBe(key === 'apiStatus' ? 'idle' : undefined);
  });

  it('mirrors a null write (a reset) like any value', () => {
    const { hub, main, second } = twoWindows();
    second.set('course', { division: 'A', marks: [] }, true);
    main.set('course', null);
    hub.flush();
    expect(second.get('course')).toBeNull();
  });

  it.each([
    ['null value', { key: 'fleet', value: null }, true],
    ['no value', { key: 'fleet' }, false],
    ['empty key', { key: '', value: {} }, false],
    ['no key', { value: 1 }, false],
    ['key not text', { key: 7, value: 1 }, false],
    ['no data', null, false],
  ])('applies a received message with %s only when it carries a key and a value', (_name, data, applied) => {
    const { hub, second } = twoWindows();
    const cb = vi.fn();
    second.subscribe('fleet', cb);
    const before = second.get('fleet');
    hub.deliver(second.channel as FakeChannel, data);
    if (applied) {
      expect(second.get('fleet')).toBeNull();
      expect(cb).toHaveBeenCalledWith(null);
    } else {
      expect(second.get('fleet')).toBe(before);
      expect(cb).not.toHaveBeenCalled();
    }
    expect(hub.posted).toEqual([]);
  });

  it('keeps a value the channel cannot copy local, without an error', () => {
    const { hub, main, second } = twoWindows();
    const cb = vi.fn();
    main.subscribe('regattaInfo', cb);
    const info = { onClick: () => {} };
    expect(() => main.set('regattaInfo', info as never)).not.toThrow();
    hub.flush();
    expect(cb).toHaveBeenCalledWith(info);
    expect(main.get('regattaInfo')).toBe(info);
    expect(second.get('regattaInfo')).toBeUndefined();
  });

  it('carries the remote window\'s writes made from a subscriber, so both windows settle', () => {
    // The second window derives a key from a mirrored one: its write travels back, the main window applies it
    // without posting again, and the exchange ends.
    const { hub, main, second } = twoWindows();
    second.subscribe('eventId', (id) => second.set('division', id ? `${id}-div` : null));
    main.set('eventId', 'E');
    hub.flush();
    expect(main.get('division')).toBe('E-div');
    expect(hub.posted.map((p) => p.data)).toEqual([
      { key: 'eventId', value: 'E' },
      { key: 'division', value: 'E-div' },
    ]);
  });
});

describe('resetEventState', () => {
  it('resets the event keys in order and leaves the window, wind, regatta, name and summary alone', () => {
    const { main } = twoWindows();
    const keep = { sessionWindow: {}, derivedWind: {}, regattaInfo: {}, eventName: 'Cup', racingSummary: {} } as const;
    for (const [k, v] of Object.entries(keep)) main.set(k as 'eventName', v as never);
    main.set('activeRaceIndex', 3);
    main.set('selectedBoats', ['1']);
    const order: string[] = [];
    resetEventState({ set: (k, v) => (order.push(k), main.set(k, v)) });
    expect(order).toEqual([
      'course', 'courseAvailable', 'courseNote', 'doroZudedReport', 'reportStartLines', 'markOverrides', 'markPosOverrides',
      'manualOverrides', 'frozenCoursePositions', 'races', 'fleet', 'activeRaceIndex', 'raceMilestones',
      'isCourseVerified', 'selectedBoats', 'courseWarnings',
    ]);
    expect(main.get('activeRaceIndex')).toBe(0);
    expect(main.get('selectedBoats')).toEqual([]);
    expect(main.get('course')).toBeNull();
    for (const [k, v] of Object.entries(keep)) expect(main.get(k as 'eventName')).toBe(v);
  });
});

describe('state keys table', () => {
  it('gives every defaulted key an owner', () => {
    for (const k of Object.keys(stateDefaults())) expect(STATE_KEY_OWNERS).toHaveProperty(k);
    expect(Object.keys(STATE_KEY_OWNERS)).toHaveLength(40);
  });
});

describe('the race clock\'s writes on the platform channel', () => {
  // Windows on a real BroadcastChannel of their own name (the page's other stores in this process stay out), the
  // map-only window keeping what its set-up keeps; every post each window makes is counted.
  const opened: BroadcastChannel[] = [];
  afterEach(() => {
    for (const ch of opened.splice(0)) ch.close();
  });
  function windows(kinds: ('main' | 'map' | 'plain')[], name = `mirror-test-${Math.random()}`) {
    const posts = new Map<StateStore, unknown[]>();
    let made: unknown[] = [];
    const open = () => {
      const ch = new BroadcastChannel(name);
      opened.push(ch);
      const sent = made;
      const post = ch.postMessage.bind(ch);
      ch.postMessage = (m: unknown) => {
        sent.push(m);
        post(m);
      };
      return ch as unknown as MirrorChannel;
    };
    return kinds.map((kind) => {
      made = [];
      const s = new StateStore({ openChannel: open });
      posts.set(s, made);
      if (kind === 'map') s.keepLocal(MAP_WINDOW_LOCAL_KEYS);
      return { store: s, writes: () => (posts.get(s) ?? []).filter((m) => typeof (m as { key?: unknown }).key === 'string') };
    });
  }
  const fleet = { 'DEN 7': { sn: '7', sail: 'DEN 7', lat: 55.9, lon: 12.6 } } as never;
  const raceInfo = { gunTs: 1_760_000_000_000, currentTs: 1_760_000_060_000 };
  /** Lets the platform deliver what is on its way. */
  const settle = () => new Promise((done) => setTimeout(done, 30));
  /** The clock's writes of one tick, then a course letter picked on the map. */
  async function tick(main: StateStore) {
    main.publish('fleet', fleet);
    main.publish('raceInfo', raceInfo);
    main.set('courseLetter', 'L');
    await settle();
  }

  it('posts nothing of a tick to a map-only window, which shows the same as when they came', async () => {
    const [main, map] = windows(['main', 'map']);
    await settle();
    const ownFleet = map.store.get('fleet');
    await tick(main.store);
    expect(main.writes()).toEqual([{ key: 'courseLetter', value: 'L' }]);
    expect(map.store.get('fleet')).toBe(ownFleet);
    expect(map.store.get('raceInfo')).toEqual({ gunTs: null, currentTs: null });
    expect(map.store.get('courseLetter')).toBe('L');
  });

  it.each<[string, ('main' | 'map' | 'plain')[]]>([
    ['a second main window', ['main', 'plain']],
    ['a second main window beside a map-only one', ['main', 'map', 'plain']],
    ['a second main window opened before the map-only one', ['main', 'plain', 'map']],
  ])('posts the tick to %s, which follows the clock', async (_name, kinds) => {
    const all = windows(kinds);
    await settle();
    const main = all[0];
    await tick(main.store);
    expect(main.writes()).toEqual([{ key: 'fleet', value: fleet }, { key: 'raceInfo', value: raceInfo }, { key: 'courseLetter', value: 'L' }]);
    const plain = all[kinds.indexOf('plain')].store;
    expect([plain.get('fleet'), plain.get('raceInfo'), plain.get('courseLetter')]).toEqual([fleet, raceInfo, 'L']);
    if (kinds.includes('map')) expect(all[kinds.indexOf('map')].store.get('raceInfo')).toEqual({ gunTs: null, currentTs: null });
  });

  it('sends a window that opens later the clock it missed while paused, and a map-only one nothing it keeps', async () => {
    const name = `mirror-test-${Math.random()}`;
    const [main] = windows(['main'], name);
    main.store.publish('fleet', fleet);
    main.store.publish('raceInfo', raceInfo);
    const [map] = windows(['map'], name);
    const [plain] = windows(['plain'], name);
    await settle();
    expect([plain.store.get('fleet'), plain.store.get('raceInfo')]).toEqual([fleet, raceInfo]);
    expect(map.store.get('raceInfo')).toEqual({ gunTs: null, currentTs: null });
  });

  it('alone, keeps the tick to itself and still posts other writes', async () => {
    const [main] = windows(['main']);
    await tick(main.store);
    expect(main.writes()).toEqual([{ key: 'courseLetter', value: 'L' }]);
    expect(main.store.get('fleet')).toBe(fleet);
  });
});
