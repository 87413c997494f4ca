// The race map's inline style, its GeoJSON sources, its layers in drawing order and its two boat pictures.
import type {
  ExpressionSpecification,
  LayerSpecification,
  Map as MapLibreMap,
  StyleSpecification,
} from 'maplibre-gl';
import {
  BG_DARK,
  BG_PANEL,
  BLACK,
  COURSE_RUNGS,
  DANGER,
  FINISH_LINE,
  LEADER_LINE,
  MARK_FILL,
  RC_BOAT,
  SIGNAL_GREEN,
  START_LINE,
  WHITE,
} from '../ui/palette';

/** Where the satellite tiles come from when nothing else is set (an origin: scheme and host). */
export const DEFAULT_IMAGERY_ORIGIN = 'https://server.arcgisonline.com';
export const IMAGERY_TILE_PATH = '/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}';
export const IMAGERY_ATTRIBUTION = '&copy; Esri, Maxar, Earthstar Geographics, and the GIS User Community';

/** Page-wide settings a host or test may place on the page global before the page script runs. */
interface PageSettings {
  imageryOrigin?: string;
}

/** The imagery origin: the page setting `__SELVANE_SETTINGS__.imageryOrigin` when it is an http(s) origin. */
export function imageryOrigin(): string {
  const settings = (globalThis as { __SELVANE_SETTINGS__?: PageSettings }).__SELVANE_SETTINGS__;
  const origin = settings?.imageryOrigin;
  if (typeof origin === 'string' && /^https?:\/\/[^/?#\s]+$/.test(origin)) return origin;
  return DEFAULT_IMAGERY_ORIGIN;
}

/** The style's raster source of the satellite tiles. */
export const IMAGERY_SOURCE = 'esri-satellite';

export const MAP_CENTER: [number, number] = [12.55, 55.9];
export const MAP_ZOOM = 13;

export function mapStyle(origin: string = imageryOrigin()): StyleSpecification {
  return {
    version: 8,
    sources: {
      [IMAGERY_SOURCE]: {
        type: 'raster',
        tiles: [`${origin}${IMAGERY_TILE_PATH}`],
        tileSize: 256,
        maxzoom: 18,
        attribution: IMAGERY_ATTRIBUTION,
      },
    },
    layers: [
      { id: 'background-layer', type: 'background', paint: { 'background-color': BG_DARK } },
      {
        id: 'satellite-layer',
        type: 'raster',
        source: IMAGERY_SOURCE,
        layout: { visibility: 'visible' },
        minzoom: 0,
        maxzoom: 24,
      },
    ],
  };
}

/** The GeoJSON sources, each created empty and afterwards only replaced whole. */
export const SOURCE_IDS = [
  'course-start-line',
  'course-finish-line',
  'course-marks',
  'course-windward-line',
  'course-rungs',
  'course-leader-line',
  'course-fleet',
  'course-zones',
  'boat-wakes',
  'boat-trails',
] as const;
export type SourceId = (typeof SOURCE_IDS)[number];

const get = (p: string): ExpressionSpecification => ['get', p];
const sailText: ExpressionSpecification = ['to-string', ['coalesce', ['get', 'sail'], '']];
const sailHas = (word: string): ExpressionSpecification => ['in', word, sailText];
const opacityOr = (fallback: number): ExpressionSpecification => ['coalesce', ['get', 'opacity'], fallback];
const isTrue = (p: string): ExpressionSpecification => ['==', ['get', p], true];

function boatSymbolLayer(id: string, icon: 'knarr' | 'rc', sizes: number[], textColor: string): LayerSpecification {
  const stops = [13, 15, 16, 17, 18].flatMap((z, i) => [z, sizes[i]]);
  return {
    id,
    type: 'symbol',
    source: 'course-fleet',
    filter: ['==', ['get', 'icon'], icon],
    layout: {
      'icon-image': icon,
      'icon-size': ['interpolate', ['exponential', 2], ['zoom'], ...stops] as ExpressionSpecification,
      'icon-rotate': get('heading'),
      'icon-rotation-alignment': 'map',
      'icon-allow-overlap': true,
      'icon-ignore-placement': true,
      'icon-optional': true,
      'icon-anchor': 'center',
      'text-field': get('sail'),
      'text-anchor': 'top',
      'text-offset': [0, 2],
      'text-size': 12,
      'text-allow-overlap': false,
      'text-ignore-placement': false,
    },
    paint: {
      'icon-opacity': opacityOr(1),
      'text-opacity': opacityOr(1),
      'text-color': textColor,
      'text-halo-color': BLACK,
      'text-halo-width': 2,
    },
  };
}

/** A soft dark halo under every boat, shown on the light-blue map where the small white hulls would not read. */
export const BOAT_HALO_LAYER = 'layer-fleet-halo';

/** Shows the boats' halo on the light-blue map and hides it over the imagery. */
export function showBoatHalo(map: Pick<MapLibreMap, 'getLayer' | 'setLayoutProperty'>, onChart: boolean): void {
  if (map.getLayer(BOAT_HALO_LAYER)) map.setLayoutProperty(BOAT_HALO_LAYER, 'visibility', onChart ? 'visible' : 'none');
}

/** Every layer of the panel by id. */
export const COURSE_LAYERS: Readonly<Record<string, LayerSpecification>> = {
  'layer-start-line': {
    id: 'layer-start-line',
    type: 'line',
    source: 'course-start-line',
    paint: { 'line-color': START_LINE, 'line-width': 4 },
  },
  'layer-finish-line': {
    id: 'layer-finish-line',
    type: 'line',
    source: 'course-finish-line',
    paint: { 'line-color': FINISH_LINE, 'line-width': 4, 'line-dasharray': [2, 2] },
  },
  'layer-course-marks': {
    id: 'layer-course-marks',
    type: 'circle',
    source: 'course-marks',
    paint: { 'circle-radius': 8, 'circle-color': MARK_FILL, 'circle-stroke-width': 2, 'circle-stroke-color': '#fff' },
  },
  'layer-windward-line': {
    id: 'layer-windward-line',
    type: 'line',
    source: 'course-windward-line',
    paint: { 'line-color': SIGNAL_GREEN, 'line-width': 2, 'line-dasharray': [4, 4] },
  },
  'layer-course-rungs': {
    id: 'layer-course-rungs',
    type: 'line',
    source: 'course-rungs',
    paint: { 'line-color': COURSE_RUNGS, 'line-width': 1.5, 'line-opacity': 0.75 },
  },
  'layer-leader-line': {
    id: 'layer-leader-line',
    type: 'line',
    source: 'course-leader-line',
    paint: { 'line-color': LEADER_LINE, 'line-width': 1.5, 'line-dasharray': [4, 4], 'line-opacity': 0.95 },
  },
  'layer-fleet-ocs': {
    id: 'layer-fleet-ocs',
    type: 'circle',
    source: 'course-fleet',
    filter: isTrue('isOCS'),
    paint: {
      'circle-radius': 14,
      'circle-color': 'transparent',
      'circle-stroke-color': DANGER,
      'circle-stroke-width': 2,
    },
  },
  'layer-course-zones': {
    id: 'layer-course-zones',
    type: 'line',
    source: 'course-zones',
    paint: { 'line-color': START_LINE, 'line-width': 1, 'line-dasharray': [4, 4], 'line-opacity': 0.8 },
  },
  'layer-circle-marks': {
    id: 'layer-circle-marks',
    type: 'circle',
    source: 'course-fleet',
    filter: isTrue('isCircleMark'),
    paint: {
      'circle-radius': ['case', sailHas('GPS extension'), 6.5, sailHas('Repeater'), 6.5, 13],
      'circle-color': get('color'),
      'circle-stroke-width': 2,
      'circle-stroke-color': '#fff',
      'circle-opacity': opacityOr(1),
      'circle-stroke-opacity': opacityOr(1),
    },
  },
  'layer-circle-marks-labels': {
    id: 'layer-circle-marks-labels',
    type: 'symbol',
    source: 'course-fleet',
    filter: isTrue('isCircleMark'),
    layout: {
      'text-field': get('sail'),
      'text-anchor': 'top',
      'text-offset': [0, 1.2],
      'text-size': ['case', sailHas('GPS extension'), 9.5, 12],
      'text-allow-overlap': false,
      'text-ignore-placement': false,
    },
    paint: {
      'text-color': WHITE,
      'text-halo-color': BLACK,
      'text-halo-width': 2,
      'text-opacity': opacityOr(1),
    },
  },
  'layer-boat-wakes': {
    id: 'layer-boat-wakes',
    type: 'line',
    source: 'boat-wakes',
    layout: { 'line-join': 'round', 'line-cap': 'round' },
    paint: { 'line-color': get('color'), 'line-width': 1.4, 'line-opacity': opacityOr(0.4) },
  },
  'layer-boat-trails': {
    id: 'layer-boat-trails',
    type: 'line',
    source: 'boat-trails',
    layout: { 'line-join': 'round', 'line-cap': 'round' },
    paint: {
      'line-color': get('color'),
      'line-width': ['case', isTrue('isHighlight'), 3, 2],
      'line-opacity': opacityOr(0.85),
    },
  },
  [BOAT_HALO_LAYER]: {
    id: BOAT_HALO_LAYER,
    type: 'circle',
    source: 'course-fleet',
    filter: ['in', ['get', 'icon'], ['literal', ['knarr', 'rc']]],
    layout: { visibility: 'none' },
    paint: {
      // About the hull's size while it is a few pixels long; gone once the hull and its black edge are large enough.
      'circle-radius': ['interpolate', ['linear'], ['zoom'], 13, 4.5, 15, 6, 17, 8],
      'circle-color': BG_DARK,
      'circle-blur': 0.35,
      'circle-opacity': ['interpolate', ['linear'], ['zoom'], 17.5, ['*', 0.85, opacityOr(1)], 18.5, 0],
    },
  },
  'layer-fleet': boatSymbolLayer('layer-fleet', 'knarr', [0.025, 0.04, 0.07, 0.14, 0.28], WHITE),
  'layer-fleet-rc': boatSymbolLayer('layer-fleet-rc', 'rc', [0.035, 0.055, 0.095, 0.19, 0.38], RC_BOAT),
};

/**
 * The order in which the panel creates its sources and layers: [source, layer, beneath]. Layers without "beneath" go
 * on top, so this yields the drawing order of `LAYER_ORDER`. Pictures are added after the course marks.
 */
export const COURSE_BUILD_STEPS: readonly (readonly [SourceId | null, string, string?])[] = [
  ['course-start-line', 'layer-start-line'],
  ['course-finish-line', 'layer-finish-line'],
  ['course-marks', 'layer-course-marks'],
  ['course-windward-line', 'layer-windward-line'],
  ['course-rungs', 'layer-course-rungs'],
  ['course-leader-line', 'layer-leader-line'],
  ['course-fleet', 'layer-fleet-ocs'],
  ['course-zones', 'layer-course-zones'],
  [null, 'layer-circle-marks'],
  [null, 'layer-circle-marks-labels'],
  [null, BOAT_HALO_LAYER],
  [null, 'layer-fleet'],
  [null, 'layer-fleet-rc'],
  ['boat-wakes', 'layer-boat-wakes', BOAT_HALO_LAYER],
  ['boat-trails', 'layer-boat-trails', BOAT_HALO_LAYER],
];

/** Bottom-up drawing order of every layer of the map. */
export const LAYER_ORDER = [
  'background-layer',
  'satellite-layer',
  'layer-start-line',
  'layer-finish-line',
  'layer-course-marks',
  'layer-windward-line',
  'layer-course-rungs',
  'layer-leader-line',
  'layer-fleet-ocs',
  'layer-course-zones',
  'layer-circle-marks',
  'layer-circle-marks-labels',
  'layer-boat-wakes',
  'layer-boat-trails',
  'layer-fleet-halo',
  'layer-fleet',
  'layer-fleet-rc',
] as const;

// Boat pictures: 20 x 60 units drawn at 64 x 192 px, bow up, so that rotating by the heading points the bow.
export const BOAT_IMAGE_WIDTH = 64;
export const BOAT_IMAGE_HEIGHT = 192;

const svg = (body: string): string =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 60" width="${BOAT_IMAGE_WIDTH}" height="${BOAT_IMAGE_HEIGHT}">${body}</svg>`;

export const BOAT_IMAGES: Readonly<Record<'knarr' | 'rc', string>> = {
  knarr: svg(
    `<path d="M10,0 C10,0 20,20 18,40 C16,50 14,60 10,60 C6,60 4,50 2,40 C0,20 10,0 10,0 Z" fill="${WHITE}" stroke="${BLACK}" stroke-width="1.2"/>` +
      `<path d="M7,35 C7,35 13,35 13,45 C13,45 7,45 7,35 Z" fill="${BG_PANEL}"/>`,
  ),
  rc: svg(
    `<path d="M10,5 C10,5 20,15 18,50 C16,55 14,60 10,60 C6,60 4,55 2,50 C0,15 10,5 10,5 Z" fill="${WHITE}" stroke="${RC_BOAT}" stroke-width="1.5"/>` +
      `<rect x="6" y="25" width="8" height="15" rx="2" fill="${BG_PANEL}"/>`,
  ),
};

export const boatImageUrl = (name: 'knarr' | 'rc'): string =>
  `data:image/svg+xml;charset=utf-8,${encodeURIComponent(BOAT_IMAGES[name])}`;
