// What the local stand-ins share: answering the app and loopback pages, listening on the loopback interface, and
// stopping with the process that started them.

export const APP_ORIGIN = 'selvane://localhost';
const LOOPBACK_ORIGIN = /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/;

/**
 * The origin to allow in a CORS answer: the asking origin when it is listed or a loopback page, the app's otherwise.
 * @param {string | undefined} origin
 * @param {Set<string>} allowed
 */
export function allowedOrigin(origin, allowed) {
  return origin && (allowed.has(origin) || LOOPBACK_ORIGIN.test(origin)) ? origin : APP_ORIGIN;
}

/**
 * Listens on 127.0.0.1 (port 0: any free one). close() ends the open connections too, so it never waits on a
 * kept-alive socket.
 * @param {import('node:http').Server} server
 * @param {number} [port]
 * @returns {Promise<{ url: string, port: number, close: () => Promise<void> }>}
 */
export async function listenOnLoopback(server, port = 0) {
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => ok(undefined));
  });
  const bound = /** @type {import('node:net').AddressInfo} */ (server.address()).port;
  return {
    url: `http://127.0.0.1:${bound}`,
    port: bound,
    close: () =>
      new Promise((ok) => {
        for (const s of sockets) s.destroy();
        server.close(() => ok());
      }),
  };
}

/**
 * Closes the stand-in and ends the process on SIGINT or SIGTERM, and once process `pid` is gone (0: no such watch).
 * @param {{ close: () => Promise<void> }} standin
 * @param {number} pid
 */
export function exitWithProcess(standin, pid) {
  const stop = () => standin.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  if (!pid) return;
  setInterval(() => {
    try {
      process.kill(pid, 0);
    } catch {
      stop();
    }
  }, 1000);
}
