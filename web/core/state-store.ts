// The page's one keyed state and its bus. Every write notifies the key's subscribers at once, in order, and is
// mirrored to the page's second window over a broadcast channel so that window's store follows this one.
import { UNMIRRORED_KEYS, stateDefaults, type StateKey, type StateValues } from './state-keys';
import { warnOnce } from './log';

export const MIRROR_CHANNEL_NAME = 'selvane_dual_screen_sync';

/** What travels on the mirror channel: the key and the value given to `set`, nothing else. */
export interface StateMirrorMessage {
  key: string;
  value: unknown;
}

/**
 * What a window says about itself on the mirror channel: when it opens (`hello`, which the others answer) and when
 * it keeps more keys to itself. It carries no `key`, so a window applies it as no write.
 */
export interface MirrorPeerMessage {
  peer: string;
  localKeys: string[];
  hello?: boolean;
}

/** The part of a BroadcastChannel the store uses. */
export interface MirrorChannel {
  postMessage(message: unknown): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

export type Subscriber<K extends StateKey> = (value: StateValues[K]) => void;

export interface StateStoreOptions {
  /** Opens the mirror channel; may throw, and the store then works locally. Defaults to `new BroadcastChannel`. */
  openChannel?: (name: string) => MirrorChannel;
}

function openBroadcastChannel(name: string): MirrorChannel {
  const channel = new BroadcastChannel(name);
  // Node (the unit tests) would otherwise keep the process alive for an open channel; browsers have no unref.
  (channel as unknown as { unref?: () => void }).unref?.();
  return channel;
}

export class StateStore {
  /** The stored values; keys never written are absent. */
  readonly state = new Map<string, unknown>();
  /** Subscribers per key in subscription order; a key's list is never removed. */
  readonly _subscribers = new Map<string, ((value: unknown) => void)[]>();
  /** The mirror channel, or null when the platform refused to open it. */
  readonly channel: MirrorChannel | null = null;
  /** Keys this window keeps for itself: neither posted nor taken from the other window. */
  private readonly localKeys = new Set<string>(UNMIRRORED_KEYS);
  /** This window's name on the channel, and the keys each other window said it keeps to itself. */
  private readonly peerId = Math.random().toString(36).slice(2);
  private readonly peers = new Map<string, ReadonlySet<string>>();
  /** Keys written by `publish`: a window that opens is sent their latest values. */
  private readonly published = new Set<string>();

  constructor(options: StateStoreOptions = {}) {
    for (const [key, value] of Object.entries(stateDefaults())) this.state.set(key, value);
    try {
      this.channel = (options.openChannel ?? openBroadcastChannel)(MIRROR_CHANNEL_NAME);
    } catch (err) {
      console.warn('BroadcastChannel not supported:', err);
      return;
    }
    this.channel.onmessage = (event: MessageEvent) => {
      const data = event.data as Partial<StateMirrorMessage & MirrorPeerMessage> | null | undefined;
      if (typeof data?.peer === 'string' && Array.isArray(data.localKeys)) {
        const local = new Set(data.localKeys);
        this.peers.set(data.peer, local);
        if (data.hello === true) {
          this.announce(false);
          // What it missed before its hello (a paused seek, say) would otherwise wait for the next tick.
          for (const key of this.published) if (!local.has(key)) this.post(key as StateKey, this.state.get(key), false);
        }
        return;
      }
      const key = data?.key;
      const value = data?.value;
      // null is a real value (a reset); undefined means the message carries none.
      if (typeof key === 'string' && key !== '' && value !== undefined && !this.localKeys.has(key)) {
        this.set(key as StateKey, value as never, true);
      }
    };
    this.announce(true);
  }

  private announce(hello: boolean): void {
    const message: MirrorPeerMessage = { peer: this.peerId, localKeys: [...this.localKeys], hello };
    try {
      this.channel?.postMessage(message);
    } catch (err) {
      // The others then count this window as one that takes every key.
      warnOnce('state-store.announce', 'State mirror: this window could not announce its own keys', err);
    }
  }

  /** The stored value itself (not a copy), or undefined for a key never written. */
  get<K extends StateKey>(key: K): StateValues[K] {
    return this.state.get(key) as StateValues[K];
  }

  /**
   * Stores the value, calls each subscriber of the key synchronously with the value the key holds at that moment,
   * then posts the write to the other window unless it came from there. A subscriber that throws ends the call:
   * later subscribers are not called and nothing is posted.
   */
  set<K extends StateKey>(key: K, value: StateValues[K], fromRemote = false): void {
    this.state.set(key, value);
    const subscribers = this._subscribers.get(key);
    if (subscribers) {
      // A copy: subscribing or unsubscribing during the pass does not disturb it.
      for (const callback of subscribers.slice()) callback(this.state.get(key));
    }
    this.post(key, value, fromRemote);
  }

  /**
   * Like `set`, for the race clock's writes on every tick: a subscriber that throws keeps neither the later
   * subscribers from the value nor the other window from the write. The subscribers' failures are returned.
   * The write is posted only when some other window takes the key: copying the fleet thirty times a second for a
   * window that drops it (or for none) is most of a tick. A window that opens is sent the latest of them when its
   * hello arrives.
   */
  publish<K extends StateKey>(key: K, value: StateValues[K]): unknown[] {
    this.state.set(key, value);
    const failures: unknown[] = [];
    for (const callback of (this._subscribers.get(key) ?? []).slice()) {
      try {
        callback(this.state.get(key));
      } catch (err) {
        failures.push(err);
      }
    }
    this.published.add(key);
    if (this.someoneTakes(key)) this.post(key, value, false);
    return failures;
  }

  /** From now on these keys stay in this window, in both directions (the map-only window's own race). */
  keepLocal(keys: Iterable<StateKey>): void {
    for (const k of keys) this.localKeys.add(k);
    this.announce(false);
  }

  /** Some other window that said hello applies the key. */
  private someoneTakes(key: string): boolean {
    for (const local of this.peers.values()) if (!local.has(key)) return true;
    return false;
  }

  private post(key: StateKey, value: unknown, fromRemote: boolean): void {
    if (fromRemote || !this.channel || this.localKeys.has(key)) return;
    const message: StateMirrorMessage = { key, value };
    try {
      this.channel.postMessage(message);
    } catch (err) {
      // A value the channel cannot copy (a function, an element) stays local.
      warnOnce(`state-store.mirror:${key}`, `State mirror: ${key} cannot be copied to other windows and stays local`, err);
    }
  }

  /** Adds a subscriber (no duplicate test) and returns a function that removes its first occurrence. */
  subscribe<K extends StateKey>(key: K, callback: Subscriber<K>): () => void {
    let list = this._subscribers.get(key);
    if (!list) {
      list = [];
      this._subscribers.set(key, list);
    }
    const cb = callback as (value: unknown) => void;
    list.push(cb);
    return () => {
      const i = list.indexOf(cb);
      if (i >= 0) list.splice(i, 1);
    };
  }
}

/** The page's one store. */
export const store = new StateStore();
