// The host's services as the start-up, the header and the session import use them; null in a plain browser.
import { hostDialog, hostFs, hostWindow, inHost } from '../core/host';
import type { ShellHost } from './page-context';

const asList = (picked: string | string[] | null): string[] | null =>
  picked == null ? null : Array.isArray(picked) ? picked : [picked];

const HOST: ShellHost = {
  setTitle: (title) => hostWindow.setTitle(title),
  openFile: (options) => hostDialog.open(options),
  openFiles: (options) => hostDialog.open(options).then(asList),
  readBytes: (path) => hostFs.readFile(path),
};

/** The host's services when the page runs inside the desktop host, else null. */
export function shellHost(): ShellHost | null {
  return inHost() ? HOST : null;
}
