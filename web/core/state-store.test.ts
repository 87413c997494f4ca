import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetEventState, stateDefaults, STATE_KEY_OWNERS } from './state-keys';
import { MIRROR_CHANNEL_NAME, StateStore, type MirrorChannel } from './state-store';

/** Broadcast channels joined in pairs: posts are structured-cloned (as the platform does) and queued until `flush`. */
class FakeHub {
  readonly channels: FakeChannel[] = [];
  readonly posted: { from: FakeChannel; data: unknown }[] = [];
  private queue: { to: FakeChannel; data: unknown }[] = [];
  open = (name: string): MirrorChannel => {
    expect(name).toBe(MIRROR_CHANNEL_NAME);
    const ch = new FakeChannel(this);
    this.channels.push(ch);
    return ch;
  };
  post(from: FakeChannel, message: unknown): void {
    const data = structuredClone(message);
    this.posted.push({ from, data });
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
      'course', 'courseAvailable', 'doroZudedReport', 'reportStartLines', 'markOverrides', 'markPosOverrides',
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
    expect(Object.keys(STATE_KEY_OWNERS)).toHaveLength(38);
  });
});
