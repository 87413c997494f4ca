// @vitest-environment happy-dom
import maplibregl from 'maplibre-gl';
import type { Map as MapLibreMap } from 'maplibre-gl';
import { describe, expect, it } from 'vitest';
import { MapPopup } from './map-popup';
import type { PopupOptions } from './map-popup';

const OPTIONS: PopupOptions = { closeButton: false, closeOnClick: false, className: 'boat-data-popup', anchor: 'bottom' };

/**
 * A map as both pop-ups read it: a flat projection about a centre that can be moved (firing 'move'), with the parts
 * of the library's transform its own pop-up asks for.
 */
function flatMap(centre: { lng: number; lat: number }, pxPerDeg = 51234.567) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const handlers = new Map<string, Set<() => void>>();
  const toScreen = (ll: { lng: number; lat: number }) =>
    new maplibregl.Point((ll.lng - centre.lng) * pxPerDeg + 720, (centre.lat - ll.lat) * pxPerDeg + 450);
  const transform = {
    width: 1440,
    height: 900,
    get center() { return { ...centre }; },
    getCoveringTilesDetailsProvider: () => ({ allowWorldCopies: () => true }),
    locationToScreenPoint: toScreen,
    isPointOnMapSurface: () => true,
  };
  const map = {
    transform,
    _canvasContainer: document.createElement('div'),
    getContainer: () => container,
    getCenter: () => new maplibregl.LngLat(centre.lng, centre.lat),
    project: (p: maplibregl.LngLatLike) => toScreen(maplibregl.LngLat.convert(p)),
    on: (type: string, fn: () => void) => void (handlers.get(type) ?? handlers.set(type, new Set()).get(type)!).add(fn),
    off: (type: string, fn: () => void) => void handlers.get(type)?.delete(fn),
    move(lng: number, lat: number) {
      centre.lng = lng;
      centre.lat = lat;
      for (const fn of [...(handlers.get('move') ?? [])]) fn();
    },
    listeners: (type: string) => handlers.get(type)?.size ?? 0,
  };
  return { map, container, asMap: map as unknown as MapLibreMap };
}

/** What a pop-up shows: its element as markup, and its place. */
const drawn = (el: HTMLElement | undefined) => ({ html: el?.outerHTML.replace(/ style="[^"]*"/, ''), transform: el?.style.transform, maxWidth: el?.style.maxWidth });

describe('MapPopup', () => {
  type Step = ['move', [number, number]] | ['offset', [number, number]] | ['place', [number, number], [number, number]] | ['pan', [number, number]];
  it.each<[string, Step[]]>([
    ['opened, moved and given a place beside its boat', [['move', [12.5501, 55.9001]], ['offset', [-196, -12]], ['move', [12.55013, 55.90007]]]],
    ['moved and placed at once, then the map panned under it', [['place', [12.5502, 55.8999], [0, 242]], ['pan', [12.5506, 55.9003]], ['place', [12.55021, 55.89991], [196, -12]]]],
    ['a place that rounds to the pixels it has', [['place', [12.5500001, 55.9000001], [0, -12]], ['place', [12.5500002, 55.9], [0, -12]]]],
  ])('draws what the map library\'s pop-up draws: %s', (_name, steps) => {
    const ours = flatMap({ lng: 12.55, lat: 55.9 });
    const theirs = flatMap({ lng: 12.55, lat: 55.9 });
    const body = () => Object.assign(document.createElement('div'), { textContent: 'DEN 7' });
    const mine = new MapPopup(OPTIONS).setLngLat([12.55, 55.9]).setDOMContent(body()).addTo(ours.asMap);
    const lib = new maplibregl.Popup(OPTIONS).setLngLat([12.55, 55.9]).setDOMContent(body()).addTo(theirs.asMap);
    expect(drawn(mine.getElement())).toEqual(drawn(lib.getElement()));
    for (const step of steps) {
      if (step[0] === 'move') [mine, lib].forEach((p) => p.setLngLat(step[1]));
      if (step[0] === 'offset') [mine, lib].forEach((p) => p.setOffset(step[1]));
      if (step[0] === 'pan') [ours, theirs].forEach((m) => m.map.move(...step[1]));
      if (step[0] === 'place') {
        // From the point projected by the caller, against the library's own projection.
        mine.place(step[1], step[2], ours.map.project(step[1]));
        lib.options.offset = step[2];
        lib.setLngLat(step[1]);
      }
      expect(drawn(mine.getElement()), step[0]).toEqual(drawn(lib.getElement()));
    }
    expect(ours.container.innerHTML.replace(/ style="[^"]*"/g, '')).toBe(theirs.container.innerHTML.replace(/ style="[^"]*"/g, ''));
  });

  it('is drawn on the copy of the world nearest the map\'s centre, and lets go of the map when removed', () => {
    const { map, asMap, container } = flatMap({ lng: 179.999, lat: -17.7 });
    const popup = new MapPopup(OPTIONS).setLngLat([-179.999, -17.7]).setDOMContent(document.createElement('div')).addTo(asMap);
    // The caller's point is for the copy it projected: this one is too far by a world.
    popup.place([-179.998, -17.7], [0, -12], map.project([-179.998, -17.7]));
    const x = Math.round(map.project([180.002, -17.7]).x);
    expect(popup.getElement()?.style.transform).toBe(`translate(-50%,-100%) translate(${x}px,${Math.round(450 - 12)}px)`);
    popup.remove();
    expect(container.children.length).toBe(0);
    expect([map.listeners('move'), map.listeners('remove')]).toEqual([0, 0]);
    map.move(179.998, -17.7);
    expect(popup.getElement()).toBeUndefined();
  });
});
