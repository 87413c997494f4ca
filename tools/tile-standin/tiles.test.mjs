import { inflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startTileStandin, TILE_PATH } from './tiles.mjs';

let standin;
beforeAll(async () => {
  standin = await startTileStandin();
});
afterAll(() => standin.close());


describe('tile stand-in', () => {
  it('serves a 256 x 256 PNG under the imagery path, readable from the page origin', async () => {
    const res = await fetch(`${standin.url}${TILE_PATH}13/2630/4521`, { headers: { Origin: 'selvane://localhost' } });
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('image/png');
    expect(res.headers.get('access-control-allow-origin')).toBe('selvane://localhost');
    const png = Buffer.from(await res.arrayBuffer());
    expect(png.subarray(1, 4).toString('ascii')).toBe('PNG');
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([256, 256]);
  });

  it('lines up neighbouring tiles: the edge columns of two tiles side by side are alike', async () => {
    const get = async (x) => Buffer.from(await (await fetch(`${standin.url}${TILE_PATH}16/21050/${x}`)).arrayBuffer());
    const idat = (png) => {
      const len = png.readUInt32BE(33);
      return inflateSync(png.subarray(41, 41 + len));
    };
    const left = idat(await get(36180)), right = idat(await get(36181));
    const stride = 256 * 3 + 1;
    let diff = 0;
    for (let y = 0; y < 256; y++) {
      for (let c = 0; c < 3; c++) diff += Math.abs(left[y * stride + 1 + 255 * 3 + c] - right[y * stride + 1 + c]);
    }
    expect(diff / (256 * 3)).toBeLessThan(4);
  });

  it.each(['19/0/0', '3/8/0', '3/0/8', 'a/b/c', '3/1'])('answers 404 for tile %s', async (t) => {
    expect((await fetch(`${standin.url}${TILE_PATH}${t}`)).status).toBe(404);
  });
});
