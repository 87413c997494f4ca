// Opening the map-only window from the main window, and the messages that keep it in step: the event until it
// has loaded, the clock, the selection and comparison, and imported report start lines. Inside the host the
// window is a second window of the app; in a browser it is a new browser window on the same page.
import { MAP_SYNC_CHANNEL, type MapSyncMessage } from './map-window';

/** A sender posts the clock at most this often while it plays (ms); the receiver seeks only beyond its tolerance.
 * A paused clock moves only by the user's seeks, and each of them is posted at once. */
export const CLOCK_POST_INTERVAL_MS = 1000;

export interface MapWindowOpenDeps {
  /** The host's window service; null in a browser. */
  host: (() => { openMapView(query: { eventId?: string | null; division?: string | null }): Promise<void> } | null);
  /** `window.open` of the browser. */
  open: (url: string, target: string) => unknown;
  /** The page's own address without its query. */
  pageUrl: () => string;
  store: {
    get(key: string): unknown;
    subscribe(key: string, fn: (value: unknown) => void): () => void;
  };
  streamService: { currentEventId: string | null; currentDivision?: string | null; currentTs: number; isPlaying: boolean };
  openChannel: (name: string) => MapChannel | null;
  now: () => number;
}

/** "?view=map", with the event and division when there are both. */
export function mapWindowQuery(eventId: string | null | undefined, division: string | null | undefined): string {
  const q = new URLSearchParams({ view: 'map' });
  if (eventId && division) {
    q.set('eventId', eventId);
    q.set('division', division);
  }
  return `?${q.toString()}`;
}

/** The part of a BroadcastChannel the sender uses: it posts, and hears the window's hello. */
export interface MapChannel {
  postMessage(message: unknown): void;
  onmessage?: ((e: MessageEvent) => void) | null;
}

export function createMapWindowOpener(deps: MapWindowOpenDeps) {
  let channel: MapChannel | null = null;
  let lastClockPost = -Infinity;
  /** The clock state last posted: a write of `isPlaying` that does not change it (a paused seek's stop) is no news. */
  let postedPlaying: boolean | null = null;

  const event = (): { eventId: string | null; division: string | null } => {
    const svc = deps.streamService;
    const division = svc.currentDivision ?? (deps.store.get('division') as string | null | undefined) ?? null;
    return { eventId: svc.currentEventId, division };
  };
  const post = (m: MapSyncMessage): void => {
    try {
      channel?.postMessage(m);
    } catch {
      // A value the channel cannot copy is simply not sent.
    }
  };
  const postClock = (): void => {
    lastClockPost = deps.now();
    postedPlaying = deps.streamService.isPlaying;
    const { eventId, division } = event();
    post({ ...(eventId && division ? { eventId, division } : {}), isPlaying: postedPlaying, currentTs: deps.streamService.currentTs });
  };
  const clockMoved = (): void => {
    if (deps.streamService.isPlaying && deps.now() - lastClockPost < CLOCK_POST_INTERVAL_MS) return;
    postClock();
  };
  /** Everything the window follows, for a window that has just built its race or is shown again. */
  const postAll = (): void => {
    postClock();
    const st = deps.store;
    const selected = st.get('selectedBoats');
    if (Array.isArray(selected)) post({ selectedBoats: selected });
    const comparison = st.get('comparisonMode');
    if (comparison !== undefined && comparison !== null) post({ comparisonMode: comparison });
    const lines = st.get('reportStartLines');
    if (lines !== undefined && lines !== null) post({ reportStartLines: lines });
  };

  function startSending(): void {
    if (channel) return;
    channel = deps.openChannel(MAP_SYNC_CHANNEL);
    if (!channel) return;
    channel.onmessage = (e: MessageEvent) => {
      if ((e?.data as MapSyncMessage | null | undefined)?.hello === true) postAll();
    };
    deps.store.subscribe('isPlaying', () => {
      if (deps.streamService.isPlaying !== postedPlaying) postClock();
    });
    deps.store.subscribe('raceInfo', clockMoved);
    deps.store.subscribe('selectedBoats', (v) => post({ selectedBoats: v }));
    deps.store.subscribe('comparisonMode', (v) => post({ comparisonMode: v }));
    deps.store.subscribe('reportStartLines', (v) => post({ reportStartLines: v }));
  }

  /** Opens (or shows) the map-only window and keeps it in step from now on. */
  async function openMapWindow(): Promise<void> {
    const { eventId, division } = event();
    startSending();
    const host = deps.host();
    if (host) await host.openMapView(eventId && division ? { eventId, division } : {});
    else deps.open(deps.pageUrl() + mapWindowQuery(eventId, division), 'map-view');
    // A window shown again takes this at once; a new one asks again once its race is built.
    postAll();
  }

  return { openMapWindow };
}
