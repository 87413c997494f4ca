// Types of the tile stand-in for the page's tests.
export const TILE_PATH: string;
export const TILE_SIZE: number;
export const MAX_ZOOM: number;
export function encodePng(width: number, height: number, rgb: Uint8Array): Buffer;
export function renderTile(z: number, y: number, x: number): Buffer;
export interface TileStandin {
  /** http://127.0.0.1:port: the imagery host setting. */
  url: string;
  port: number;
  log: { time: number; path: string; status: number }[];
  close(): Promise<void>;
}
export function startTileStandin(options?: { port?: number; allowOrigins?: string[] }): Promise<TileStandin>;
