// The host's services as the page calls them. Inside the desktop host a bridge object sits on the page's global
// object before any page script runs; in a browser there is none, and callers take their browser routes. Test
// for it with inHost() where a host service is about to be used, not once at start.
//
// Every operation returns a promise that rejects with a HostError: its message (and its text) is the refusal such
// as "forbidden path: /etc/x" or the system's error wording, its code says which kind of failure it was. Bytes travel
// as Uint8Array both ways.

/** What a picker lists: `name` is the label it shows, `extensions` are without dots. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  /** Several files may be picked; the answer may then be one path or a list. */
  multiple?: boolean;
  /** Pick a folder instead of files. */
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface SaveOptions {
  /** The proposed file name. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The window's inner size in physical pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

/** Why a host operation failed: the permission set refused it, the system refused it, or something else. */
export type HostErrorCode =
  | 'invalid-argument'
  | 'invalid-state'
  | 'not-found'
  | 'forbidden'
  | 'permission-denied'
  | 'failed';

/** A failed host operation as the bridge raises it; `String(err)` is its message. */
export interface HostError extends Error {
  readonly code: HostErrorCode;
}

/** The code of a failed host operation, or null for any other error. */
export function hostErrorCode(err: unknown): HostErrorCode | null {
  const code = err instanceof Error ? (err as Partial<HostError>).code : undefined;
  return typeof code === 'string' ? code : null;
}

interface HostEvent {
  event: string;
  payload: unknown;
}

/** The object the host places on the global object. */
export interface HostBridge {
  readonly label: string;
  invoke(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves, once the host has subscribed, to a function that stops listening. */
  listen(event: string, callback: (e: HostEvent) => void): Promise<() => void>;
}

const BRIDGE_KEY = '__SELVANE_HOST__';

/** The host bridge, or null in a browser. */
export function hostBridge(): HostBridge | null {
  const b = (globalThis as Record<string, unknown>)[BRIDGE_KEY];
  return b && typeof b === 'object' ? (b as HostBridge) : null;
}

/** Whether the page runs inside the desktop host. */
export function inHost(): boolean {
  return hostBridge() !== null;
}

async function invoke<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = hostBridge();
  if (!b) throw 'not running inside the host';
  return (await b.invoke(operation, args)) as T;
}

export const hostFs = {
  /** The whole file as UTF-8 text; invalid sequences become U+FFFD. */
  readTextFile: (path: string) => invoke<string>('fs.readTextFile', { path }),
  readFile: (path: string) => invoke<Uint8Array>('fs.readFile', { path }),
  /** With `recursive` the missing parents are made too and an existing folder is no error. */
  mkdir: (path: string, options: { recursive: boolean } = { recursive: true }) =>
    invoke<null>('fs.mkdir', { path, recursive: options.recursive }).then(() => undefined),
  /** Creates the file or replaces its whole content. */
  writeFile: (path: string, bytes: Uint8Array) =>
    invoke<null>('fs.writeFile', { path, bytes }).then(() => undefined),
};

export const hostDialog = {
  /** Null when the user cancels. */
  open: (options: OpenOptions = {}) => invoke<string | string[] | null>('dialog.open', { ...options }),
  save: (options: SaveOptions = {}) => invoke<string | null>('dialog.save', { ...options }),
  message: (text: string) => invoke<null>('dialog.message', { message: text }).then(() => undefined),
};

export const hostWindow = {
  /** The label of the window the page runs in ("main"), or null in a browser. */
  label: (): string | null => hostBridge()?.label ?? null,
  setTitle: (title: string) => invoke<null>('window.setTitle', { title }).then(() => undefined),
  isFullscreen: () => invoke<boolean>('window.isFullscreen'),
  setFullscreen: (fullscreen: boolean) => invoke<null>('window.setFullscreen', { fullscreen }).then(() => undefined),
  /** Opens the map-only window (label "map-view") on the page's query, or brings it to the front. */
  openMapView: (query: { eventId?: string | null; division?: string | null } = {}) =>
    invoke<null>('window.openMapView', { ...query }).then(() => undefined),
  /** Closes the window the page runs in. */
  close: () => invoke<null>('window.close').then(() => undefined),
  /** Calls back whenever the window's size changes, full screen included; resolves to a function that stops. */
  async onResized(callback: (size: PhysicalSize) => void): Promise<() => void> {
    const b = hostBridge();
    if (!b) throw 'not running inside the host';
    return b.listen('resized', (e) => callback(e.payload as PhysicalSize));
  },
};

export const hostOpener = {
  /** Opens a web, mail or telephone link in the system's default application. */
  openUrl: (url: string) => invoke<null>('opener.openUrl', { url }).then(() => undefined),
};
