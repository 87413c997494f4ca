// What the start-up builds and hands to every module it installs.
import type { StateStore } from '../core/state-store';
import type { SessionHost } from '../import/session-import';
import type { MapPanel } from '../map/map-panel';
import type { PlaybackStreamService } from '../playback/stream-service';
import type { FailureTarget } from './failure-alerts';
import type { createOnLoad, HeaderHost, LoadEvent } from './header-controls';

/** Anything the clean-up destroys when the page unloads. */
export interface Destroyable {
  destroy?: () => void;
}

/** The host's services the start-up and the header use. */
export interface ShellHost extends HeaderHost, SessionHost {
  setTitle(title: string): Promise<void>;
}

/** What the start-up built, handed to every module it installs. */
export interface PageContext {
  appTitle: string;
  store: StateStore;
  streamService: PlaybackStreamService;
  analysisService: Destroyable | null;
  databaseService: Destroyable | null;
  mapPanel: MapPanel;
  loadEvent: LoadEvent;
  onLoad: ReturnType<typeof createOnLoad>;
  document: Document;
  global: PageGlobal;
  /** The host's services, asked at each use; null in a browser. */
  host: () => ShellHost | null;
  alert: (message: string) => void;
}

export type PageGlobal = Record<string, unknown> &
  FailureTarget & { addEventListener(type: 'beforeunload', listener: () => void): void };
