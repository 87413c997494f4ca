// Opening the map-only window from the main window, and the messages that keep it in step: the event until it
// has loaded, the clock, the selection and comparison, and imported report start lines. Inside the host the
// window is a second window of the app; in a browser it is a new browser window on the same page.
import { MAP_SYNC_CHANNEL, type MapSyncMessage } from './map-window';

/** A sender posts the clock at most this often while it plays (ms); the receiver seeks only beyond its tolerance. */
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
  openChannel: (name: string) => { postMessage(message: unknown): void } | null;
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

export function createMapWindowOpener(deps: MapWindowOpenDeps) {
  let channel: { postMessage(message: unknown): void } | null = null;
  let lastClockPost = -Infinity;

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
  const postClock = (force: boolean): void => {
    const now = deps.now();
    if (!force && now - lastClockPost < CLOCK_POST_INTERVAL_MS) return;
    lastClockPost = now;
    const { eventId, division } = event();
    post({ ...(eventId && division ? { eventId, division } : {}), isPlaying: deps.streamService.isPlaying, currentTs: deps.streamService.currentTs });
  };

  function startSending(): void {
    if (channel) return;
    channel = deps.openChannel(MAP_SYNC_CHANNEL);
    if (!channel) return;
    deps.store.subscribe('isPlaying', () => postClock(true));
    deps.store.subscribe('raceInfo', () => postClock(false));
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
    postClock(true);
  }

  return { openMapWindow };
}
