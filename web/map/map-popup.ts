// A boat's data pop-up on the map: the elements, classes and placement of the map library's own pop-up, anchored
// at its bottom, but moved from the point the caller has already projected. The library's pop-up projects its place
// again on every move and rewrites all its anchor classes each time, which on every tick of a played race cost as
// much as placing the pop-ups.
import type { Map as MapLibreMap } from 'maplibre-gl';

/** The part of a map pop-up the panel uses. */
export interface PopupLike {
  /** The options it was made with: the pop-up reads `offset` from here on each update. */
  options?: { offset?: unknown };
  setLngLat(lngLat: [number, number]): PopupLike;
  setDOMContent(node: Node): PopupLike;
  setOffset(offset: [number, number]): PopupLike;
  addTo(map: MapLibreMap): PopupLike;
  remove(): PopupLike;
  getElement(): HTMLElement | undefined;
  /** Moves to a place and an offset at once, from that place already projected on the map (px). */
  place?(lngLat: [number, number], offset: [number, number] | null, point: { x: number; y: number }): PopupLike;
}

export interface PopupOptions {
  closeButton: boolean;
  closeOnClick: boolean;
  className: string;
  /** Always above its boat: a pop-up left to pick its own side measures itself on every move. */
  anchor: 'bottom';
}

/** The library's default: a pop-up is never wider than this. */
const MAX_WIDTH = '240px';
/** Moves the pop-up's box so that its bottom centre is on the point. */
const BOTTOM_ANCHOR = 'translate(-50%,-100%)';

type Point = { x: number; y: number };

/** The map as the pop-up uses it. */
type PopupMap = Pick<MapLibreMap, 'project' | 'getContainer' | 'getCenter' | 'on' | 'off'>;

export class MapPopup implements PopupLike {
  readonly options: PopupOptions & { offset?: [number, number] };
  private map: PopupMap | null = null;
  private lngLat: [number, number] | null = null;
  private content: HTMLElement | null = null;
  private container: HTMLElement | null = null;
  /** The transform written last: a place that rounds to the same pixels is not written again. */
  private transform = '';

  constructor(options: PopupOptions) {
    this.options = { ...options };
  }

  setLngLat(lngLat: [number, number]): this {
    this.lngLat = [lngLat[0], lngLat[1]];
    this.update();
    return this;
  }

  setOffset(offset: [number, number]): this {
    this.options.offset = offset;
    this.update();
    return this;
  }

  /** Moves to a place and an offset at once, `point` being the place projected on the map as it is now (px). */
  place(lngLat: [number, number], offset: [number, number] | null, point: Point): this {
    this.lngLat = [lngLat[0], lngLat[1]];
    if (offset) this.options.offset = offset;
    // The point is for this place on the map's own world copy; a place drawn on another copy is projected here.
    this.write(this.map && this.wrapped(this.lngLat) !== this.lngLat[0] ? null : point);
    return this;
  }

  setDOMContent(node: Node): this {
    const doc = node.ownerDocument ?? document;
    if (!this.content) this.content = doc.createElement('div');
    this.content.className = 'maplibregl-popup-content';
    this.content.replaceChildren(node);
    if (this.container && this.content.parentNode !== this.container) this.container.appendChild(this.content);
    this.update();
    return this;
  }

  addTo(map: MapLibreMap): this {
    if (this.map) this.remove();
    this.map = map;
    map.on('move', this.update);
    map.on('remove', this.remove);
    this.update();
    return this;
  }

  remove = (): this => {
    this.container?.remove();
    this.container = null;
    this.transform = '';
    if (this.map) {
      this.map.off('move', this.update);
      this.map.off('remove', this.remove);
      this.map = null;
    }
    return this;
  };

  getElement(): HTMLElement | undefined {
    return this.container ?? undefined;
  }

  /** The longitude of the copy of the world nearest the map's centre. */
  private wrapped(lngLat: [number, number]): number {
    const centre = this.map!.getCenter().lng;
    let lng = lngLat[0];
    while (Math.abs(lng - centre) > 180) lng += lng > centre ? -360 : 360;
    return lng;
  }

  private readonly update = (): void => {
    this.write(null);
  };

  private write(projected: Point | null): void {
    const map = this.map;
    if (!map || !this.lngLat || !this.content) return;
    if (!this.container) {
      const doc = map.getContainer().ownerDocument;
      const el = doc.createElement('div');
      el.className = 'maplibregl-popup';
      for (const name of this.options.className.split(' ')) if (name) el.classList.add(name);
      el.classList.add('maplibregl-popup-anchor-bottom');
      const tip = doc.createElement('div');
      tip.className = 'maplibregl-popup-tip';
      el.append(tip, this.content);
      el.style.maxWidth = MAX_WIDTH;
      map.getContainer().appendChild(el);
      this.container = el;
    }
    const at = projected ?? map.project([this.wrapped(this.lngLat), this.lngLat[1]]);
    const [dx, dy] = this.options.offset ?? [0, 0];
    const transform = `${BOTTOM_ANCHOR} translate(${Math.round(at.x + dx)}px,${Math.round(at.y + dy)}px)`;
    if (transform === this.transform) return;
    this.transform = transform;
    this.container.style.transform = transform;
  }
}
