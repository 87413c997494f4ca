// The imagery tile service's local stand-in: generated 256 x 256 PNG tiles under the real service's path,
//   GET /ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}
// Water with a gentle swell pattern, and low-lying land where a noise field over the world rises; the pattern is a
// function of the world pixel position, so neighbouring tiles and zoom levels line up.
import { createServer } from 'node:http';
import { deflateSync } from 'node:zlib';

import { allowedOrigin, APP_ORIGIN, listenOnLoopback } from '../standin-kit/serve.mjs';

export const TILE_PATH = '/ArcGIS/rest/services/World_Imagery/MapServer/tile/';
export const TILE_SIZE = 256;
export const MAX_ZOOM = 18;

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/** An RGB PNG from width x height x 3 bytes. */
export function encodePng(width, height, rgb) {
  const raw = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y++) {
    raw[y * (width * 3 + 1)] = 0; // filter: none
    rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Smooth value noise on a lattice; seeded by integer hashing so it is the same on every run.
function hash(ix, iy) {
  let h = (Math.imul(ix, 374761393) + Math.imul(iy, 668265263)) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}
function noise(x, y) {
  const ix = Math.floor(x), iy = Math.floor(y);
  const fx = x - ix, fy = y - iy;
  const sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const a = hash(ix, iy), b = hash(ix + 1, iy), c = hash(ix, iy + 1), d = hash(ix + 1, iy + 1);
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}

/** The PNG of one tile (zoom, row, column). */
export function renderTile(z, y, x) {
  const rgb = Buffer.alloc(TILE_SIZE * TILE_SIZE * 3);
  // World pixel at zoom 18 of this tile's corner, and the scale of one tile pixel in those units.
  const scale = 2 ** (MAX_ZOOM - z);
  // The land field is smooth: sample it on a 4-pixel lattice; only the swell is per pixel.
  const landAt = new Float64Array(65 * 65);
  for (let j = 0; j <= 64; j++) {
    for (let k = 0; k <= 64; k++) {
      const wx = (x * TILE_SIZE + k * 4) * scale, wy = (y * TILE_SIZE + j * 4) * scale;
      landAt[j * 65 + k] = 0.6 * noise(wx / 40000, wy / 40000) + 0.4 * noise(wx / 9000, wy / 9000);
    }
  }
  for (let py = 0; py < TILE_SIZE; py++) {
    const j = py >> 2, fy = (py & 3) / 4;
    for (let px = 0; px < TILE_SIZE; px++) {
      const k = px >> 2, fx = (px & 3) / 4;
      const a = landAt[j * 65 + k], b = landAt[j * 65 + k + 1], c = landAt[(j + 1) * 65 + k], d = landAt[(j + 1) * 65 + k + 1];
      const land = (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
      const swell = noise(((x * TILE_SIZE + px) * scale) / 120, ((y * TILE_SIZE + py) * scale) / 120);
      const i = (py * TILE_SIZE + px) * 3;
      if (land > 0.78) {
        rgb[i] = 96 + 50 * swell;
        rgb[i + 1] = 110 + 40 * swell;
        rgb[i + 2] = 70 + 20 * swell;
      } else {
        const shallow = Math.max(0, (land - 0.6) / 0.18);
        rgb[i] = 12 + 30 * shallow + 10 * swell;
        rgb[i + 1] = 48 + 60 * shallow + 16 * swell;
        rgb[i + 2] = 78 + 40 * shallow + 20 * swell;
      }
    }
  }
  return encodePng(TILE_SIZE, TILE_SIZE, rgb);
}

/**
 * Starts the tile stand-in on 127.0.0.1.
 * @param {{ port?: number, allowOrigins?: string[] }} [options]
 */
export async function startTileStandin(options = {}) {
  const allowed = new Set([APP_ORIGIN, ...(options.allowOrigins ?? [])]);
  const cache = new Map();
  const log = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const cors = {
      'Access-Control-Allow-Origin': allowedOrigin(req.headers.origin, allowed),
      Vary: 'Origin',
    };
    const m = url.pathname.startsWith(TILE_PATH) ? /^(\d+)\/(\d+)\/(\d+)$/.exec(url.pathname.slice(TILE_PATH.length)) : null;
    const [z, y, x] = m ? [Number(m[1]), Number(m[2]), Number(m[3])] : [NaN, NaN, NaN];
    const valid = m && z <= MAX_ZOOM && y < 2 ** z && x < 2 ** z;
    log.push({ time: Date.now(), path: url.pathname, status: valid ? 200 : 404 });
    if (!valid) {
      res.writeHead(404, { 'Content-Type': 'text/plain', ...cors }).end('no such tile');
      return;
    }
    const key = `${z}/${y}/${x}`;
    let png = cache.get(key);
    if (!png) {
      png = renderTile(z, y, x);
      if (cache.size > 2000) cache.delete(cache.keys().next().value);
      cache.set(key, png);
    }
    res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'max-age=86400', ...cors }).end(png);
  });
  const { url, port, close } = await listenOnLoopback(server, options.port);
  return { url, port, log, close };
}
