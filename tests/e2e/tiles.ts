// A stand-in imagery server for browser tests: generated 256 px PNG tiles under the imagery tile path.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { crc32, deflateSync } from 'node:zlib';

const TILE_PATH = /^\/ArcGIS\/rest\/services\/World_Imagery\/MapServer\/tile\/(\d+)\/(\d+)\/(\d+)$/;

/** A 256 x 256 PNG: dark sea with a lighter checker by tile, so tile edges show in screenshots. */
export function tilePng(z: number, y: number, x: number): Buffer {
  const size = 256;
  const raw = Buffer.alloc((size * 3 + 1) * size);
  const shade = (x + y) % 2 === 0 ? 0 : 14;
  for (let r = 0; r < size; r++) {
    const row = r * (size * 3 + 1);
    raw[row] = 0;
    for (let c = 0; c < size; c++) {
      const edge = r === 0 || c === 0;
      raw[row + 1 + c * 3] = edge ? 60 : 12 + shade;
      raw[row + 2 + c * 3] = edge ? 90 : 48 + shade + (z % 3);
      raw[row + 3 + c * 3] = edge ? 120 : 78 + shade;
    }
  }
  const chunk = (type: string, data: Buffer): Buffer => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export async function serveTiles(): Promise<{ origin: string; hits: () => number; close: () => Promise<void> }> {
  let hits = 0;
  const server: Server = createServer((req, res) => {
    const m = TILE_PATH.exec(new URL(req.url ?? '/', 'http://x').pathname);
    if (!m) return void res.writeHead(404).end();
    hits++;
    res.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
    res.end(tilePng(+m[1], +m[2], +m[3]));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return { origin: `http://127.0.0.1:${port}`, hits: () => hits, close: () => new Promise((ok) => server.close(() => ok())) };
}

/** Page settings that point the map's imagery at a tile server. */
export const imagerySettingsScript = (origin: string) => {
  (window as unknown as { __SELVANE_SETTINGS__: object }).__SELVANE_SETTINGS__ = { imageryOrigin: origin };
};
