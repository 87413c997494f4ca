// Just enough of a MapLibre map for the panel in Node: sources keep their data, layers and camera moves are
// recorded, and every source write lands in one log.
import type { Map as MapLibreMap } from 'maplibre-gl';

export class RecordingMap {
  log: string[] = [];
  jumps: { center: [number, number]; zoom: number }[] = [];
  sources = new Map<string, { data: unknown; setData: (d: unknown) => void }>();
  layers = new Set<string>();
  private handlers = new Map<string, ((e?: unknown) => void)[]>();

  redraws = 0;
  on(event: string, cb: (e?: unknown) => void): this {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), cb]);
    return this;
  }
  once(event: string, cb: (e?: unknown) => void): this {
    const wrapped = (e?: unknown) => {
      this.handlers.set(event, (this.handlers.get(event) ?? []).filter((h) => h !== wrapped));
      cb(e);
    };
    return this.on(event, wrapped);
  }
  fire(event: string, e?: unknown): void {
    for (const cb of this.handlers.get(event) ?? []) cb(e);
  }
  resize(): this {
    return this;
  }
  triggerRepaint(): void {
    this.redraws++;
  }
  addControl(): void {}
  addSource(id: string): void {
    const source = { data: null as unknown, setData: (d: unknown) => { source.data = d; this.log.push(id); } };
    this.sources.set(id, source);
  }
  getSource(id: string) {
    return this.sources.get(id);
  }
  addLayer(layer: { id: string }): void {
    this.layers.add(layer.id);
  }
  getLayer(id: string) {
    return this.layers.has(id) ? {} : undefined;
  }
  hasImage(): boolean {
    return false;
  }
  addImage(): void {}
  jumpTo(o: { center: [number, number]; zoom: number }): void {
    this.jumps.push(o);
  }
  fitBounds(): void {}
  setPaintProperty(): void {}
  private layout = new Map<string, unknown>();
  getLayoutProperty(layer: string, name: string): unknown {
    return this.layout.get(`${layer} ${name}`);
  }
  setLayoutProperty(layer: string, name: string, value: unknown): void {
    this.layout.set(`${layer} ${name}`, value);
  }
  remove(): void {}
  asMap(): MapLibreMap {
    return this as unknown as MapLibreMap;
  }
}
