// The race map of a window: a MapLibre map with the panel's inline style, its GeoJSON sources, layers and boat
// pictures, kept in step with the shared state. What is drawn on each update comes from buildCourseDrawing.
import maplibregl from 'maplibre-gl';
import type { FeatureCollection } from 'geojson';
import type { GeoJSONSource, Map as MapLibreMap, MapOptions } from 'maplibre-gl';
import { AppConstants } from '../core/constants';
import { warnOnce } from '../core/log';
import { getCourseManager } from '../core/course-store';
import { store as defaultStore, type StateStore } from '../core/state-store';
import { markRoleLabel, markRoles } from '../engine/course';
import type { Fleet } from '../core/race-records';
import {
  buildCourseDrawing,
  type CourseDrawing,
  type CourseStoreView,
  type DrawingState,
  type LngLat,
  type PlaybackView,
} from './course-drawing';
import {
  BOAT_IMAGE_HEIGHT,
  BOAT_HALO_LAYER,
  BOAT_IMAGE_WIDTH,
  COURSE_BUILD_STEPS,
  COURSE_LAYERS,
  IMAGERY_SOURCE,
  MAP_CENTER,
  MAP_ZOOM,
  boatImageUrl,
  mapStyle,
  showBoatHalo,
  type SourceId,
} from './map-style';
import { trailsDue } from './trails';

/** How often the map-only window looks for its map (ms), and for how long. */
export const MAP_WINDOW_POLL_MS = 300;
export const MAP_WINDOW_POLL_LIMIT_MS = 20000;
/** Zoom of the one camera jump after a new regatta. */
export const FIRST_CENTRE_ZOOM = 14.5;
/** Shown over the map while the satellite tiles cannot be fetched. */
export const IMAGERY_NOTICE = 'Satellite imagery unavailable — the race is drawn without it';
/** How long the map waits for its first imagery tile before it says the imagery is unavailable. */
export const IMAGERY_WAIT_MS = 10000;

/** What the panel needs from the rest of the page; every field has a default. */
export interface MapPanelServices {
  store?: StateStore;
  /** Creates the map; the default is MapLibre's. */
  createMap?: (options: MapOptions) => MapLibreMap;
  /** The playback service, or null while there is none. */
  playback?: () => PlaybackView | null;
  /** The course store of an event, or null. */
  courseStore?: (eventId: string | null | undefined) => CourseStoreView | null;
  /** The label of a role of the mark-role catalogue, or null for other roles. */
  roleLabel?: (role: string) => string | null;
  /** Monotonic clock (ms). */
  now?: () => number;
  /** Loads a picture for the map; resolves to null when it cannot be loaded. */
  loadImage?: (url: string, width: number, height: number) => Promise<HTMLImageElement | ImageBitmap | null>;
  /** The page's query text ("?view=map" in the map-only window). */
  query?: () => string;
}

/** Operations other map modules attach to the panel (headings, pop-ups, toolbar, clicks, editing, track quality). */
export interface MapPanelHooks {
  /** Display heading of a boat at its drawn position (speed in knots, course in degrees) at the drawing's time (ms). */
  computeHeading?: (panel: MapPanel, deviceId: string, lat: number, lon: number, sog: number, course: number, now: number) => number;
  /** Renders the boat data pop-ups; runs at the end of every drawing and on `selectedBoats`. */
  renderPopups?: (panel: MapPanel) => void;
  /** Runs after the trails were rebuilt and published, with the fleet that was drawn. */
  onTrailsPublished?: (panel: MapPanel, drawing: CourseDrawing, fleet: Fleet) => void;
  /** Builds the top-right buttons, the comparison bar and the course toolbar. */
  installControls?: (panel: MapPanel) => void;
  updateComparisonBar?: (panel: MapPanel) => void;
  frameSelected?: (panel: MapPanel) => void;
  zoomToLeader?: (panel: MapPanel) => void;
  /** Attaches the click, drag and drop handlers. */
  attachHandlers?: (panel: MapPanel) => void;
  /** Lets go of what the hooks keep for the panel (pop-ups, observers); runs when the panel is destroyed. */
  release?: (panel: MapPanel) => void;
}

type Feature = CourseDrawing['fleetPoints'][number] | CourseDrawing['zones'][number];

const featureCollection = (features: readonly unknown[]): FeatureCollection =>
  ({ type: 'FeatureCollection', features }) as FeatureCollection;
const lineCollection = (line: LngLat[]): FeatureCollection =>
  featureCollection(line.length >= 2 ? [{ type: 'Feature', geometry: { type: 'LineString', coordinates: line }, properties: {} }] : []);
const linesCollection = (lines: LngLat[][]): FeatureCollection =>
  featureCollection(lines.map((coordinates) => ({ type: 'Feature', geometry: { type: 'LineString', coordinates }, properties: {} })));

/** Equality of plain data (the features the drawing builds): arrays, records, numbers, texts, booleans. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const keys = Object.keys(ra);
  if (keys.length !== Object.keys(rb).length) return false;
  for (const k of keys) if (!Object.prototype.hasOwnProperty.call(rb, k) || !sameValue(ra[k], rb[k])) return false;
  return true;
}

function browserImage(url: string, width: number, height: number): Promise<HTMLImageElement | null> {
  if (typeof Image === 'undefined') return Promise.resolve(null);
  return new Promise((resolve) => {
    const img = new Image(width, height);
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

/** The catalogue's label of a role, or null for a role outside the catalogue (or before the engine is loaded). */
function catalogueRoleLabel(role: string): string | null {
  try {
    return markRoles().some((r) => r.role === role) ? markRoleLabel(role) : null;
  } catch (err) {
    warnOnce('map-panel.role-label', 'Map: the mark role catalogue could not be read, roles keep their own names', err);
    return null;
  }
}

const pageGlobal = globalThis as { __mapPanel?: MapPanel };

export class MapPanel {
  container: HTMLElement;
  map: MapLibreMap | null = null;
  isLoaded = false;
  _initDone = false;
  isFirstCentering = true;
  lastStartLineStr = '';
  lastFinishLineStr = '';
  lastStartLineColor = '';
  popups = new Map<string, unknown>();
  _subscriptions: (() => void)[] = [];
  _controlsContainer: HTMLElement | null = null;
  comparisonBar: HTMLElement | null = null;
  courseToolbar: HTMLElement | null = null;
  applyLeaderLineVisibility: () => void = () => {};
  _headingState = new Map<string, unknown>();
  _lastTrailTs: number | null = null;
  /** The fleet drawn last and the clock it was drawn at, until the end of the current turn. */
  private drawnThisTurn: { fleet: Fleet; clock: string; tracks: unknown } | null = null;
  _dataHidden = new Set<string>();
  /** The error text when the map could not be created (no WebGL), else null. */
  mapError: string | null = null;
  /** The notice over the map that says the imagery could not be fetched, or null while it is not shown. */
  imageryNotice: HTMLElement | null = null;

  readonly hooks: MapPanelHooks;
  readonly services: Required<MapPanelServices>;
  private readonly ringCache = new Map<string, LngLat[]>();
  /** What each source was sent last, and the source it went to. */
  private readonly sent = new Map<SourceId, { source: GeoJSONSource; features: unknown[] }>();
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private unwatchSize: () => void = () => {};
  private pollLimitTimer: ReturnType<typeof setTimeout> | null = null;
  private imageryTimer: ReturnType<typeof setTimeout> | null = null;
  private imageryArrived = false;

  constructor(containerId: string, services: MapPanelServices = {}, hooks: MapPanelHooks = {}) {
    const container = document.getElementById(containerId);
    if (!container) throw new Error(`Map container "${containerId}" not found`);
    this.container = container;
    this.hooks = hooks;
    this.services = {
      store: services.store ?? defaultStore,
      createMap: services.createMap ?? ((options) => new maplibregl.Map(options)),
      playback: services.playback ?? (() => null),
      courseStore: services.courseStore ?? ((eventId) => getCourseManager(eventId)),
      roleLabel: services.roleLabel ?? catalogueRoleLabel,
      now: services.now ?? (() => performance.now()),
      loadImage: services.loadImage ?? browserImage,
      query: services.query ?? (() => (typeof location === 'undefined' ? '' : location.search)),
    };
    const st = this.services.store;
    this.subscribe('regattaInfo', () => {
      this.isFirstCentering = true;
    });
    container.innerHTML = '';
    container.classList.remove('map-placeholder');
    container.style.padding = '0';
    hooks.installControls?.(this);
    this.subscribe('selectedBoats', () => hooks.updateComparisonBar?.(this));
    this.subscribe('comparisonMode', () => {
      hooks.updateComparisonBar?.(this);
      if (this.isLoaded) this.updateCourseData(st.get('fleet'));
    });
    this.subscribe('zoomToSelected', () => hooks.frameSelected?.(this));
    this.initMap();
  }

  private subscribe<K extends Parameters<StateStore['subscribe']>[0]>(key: K, cb: Parameters<StateStore['subscribe']>[1]): void {
    this._subscriptions.push(this.services.store.subscribe(key, cb as never));
  }

  initMap(): void {
    try {
      this.map = this.services.createMap({
        container: this.container,
        style: mapStyle(),
        center: MAP_CENTER,
        zoom: MAP_ZOOM,
        pitch: 0,
        bearing: 0,
        fadeDuration: 0,
        // Folded to its ⓘ button: spread out it runs under the bars that lie along the map's bottom edge.
        attributionControl: { compact: true },
      });
    } catch (err) {
      // Without WebGL the map cannot start; the rest of the page goes on without it.
      this.map = null;
      this.mapError = err instanceof Error ? err.message : String(err);
      console.error(`🗺️ The map could not start (WebGL unavailable?): ${this.mapError}`);
      const note = document.createElement('div');
      note.className = 'map-unavailable';
      note.style.cssText = 'display:flex;height:100%;align-items:center;justify-content:center;color:var(--text-muted);padding:2rem;text-align:center;';
      note.textContent = '🗺️ The map cannot be shown: this window has no WebGL.';
      this.container.appendChild(note);
      return;
    }
    const map = this.map;
    map.addControl(new maplibregl.NavigationControl({ showCompass: true, showZoom: true, visualizePitch: true }), 'bottom-right');
    map.addControl(new maplibregl.ScaleControl({ maxWidth: 100, unit: 'metric' }), 'bottom-right');
    pageGlobal.__mapPanel = this;
    if (this.services.query().includes('view=map')) this.startMapWindowPoll();
    // The race is drawn as soon as the style is parsed: 'load' waits for the imagery tiles, which may never come.
    map.once('style.load', () => this.initFromLoad());
    map.on('load', () => this.initFromLoad());
    this.watchImagery(map);
    this.watchSize(map);
  }

  /**
   * Redraws the map at every change of the window's or the panel's size and of full screen: WebKitGTK clears the
   * canvas when it is resized, and a paused map would stay blank until something else made it draw.
   */
  private watchSize(map: MapLibreMap): void {
    const win = this.container.ownerDocument.defaultView;
    let frame = 0;
    const redraw = () => {
      if (frame || !win) return;
      frame = win.requestAnimationFrame(() => {
        frame = 0;
        if (this.map !== map) return;
        map.resize();
        map.triggerRepaint();
      });
    };
    win?.addEventListener('resize', redraw);
    this.container.ownerDocument.addEventListener('fullscreenchange', redraw);
    const Observer = (win as (Window & { ResizeObserver?: typeof ResizeObserver }) | null)?.ResizeObserver;
    const observer = Observer ? new Observer(redraw) : null;
    observer?.observe(this.container);
    this.unwatchSize = () => {
      win?.removeEventListener('resize', redraw);
      this.container.ownerDocument.removeEventListener('fullscreenchange', redraw);
      observer?.disconnect();
      if (frame) win?.cancelAnimationFrame(frame);
    };
  }

  /** Shows the notice while the imagery fails; the race stays drawn on the plain background. */
  private watchImagery(map: MapLibreMap): void {
    map.on('error', (e: { sourceId?: string }) => {
      if (e?.sourceId === IMAGERY_SOURCE) this.showImageryNotice(true);
    });
    map.on('sourcedata', (e: { sourceId?: string; tile?: unknown }) => {
      if (e?.sourceId !== IMAGERY_SOURCE || !e.tile) return;
      this.imageryArrived = true;
      this.stopImageryWait();
      this.showImageryNotice(false);
    });
    // A tile server that never answers raises no error: no first tile in time says the same.
    map.once('style.load', () => this.waitForImagery(map));
  }

  private waitForImagery(map: MapLibreMap): void {
    this.imageryTimer = setTimeout(() => {
      this.imageryTimer = null;
      if (this.imageryArrived || this.map !== map) return;
      // The plain base map wants no tiles: look again later.
      if (map.getLayoutProperty('satellite-layer', 'visibility') === 'none') this.waitForImagery(map);
      else this.showImageryNotice(true);
    }, IMAGERY_WAIT_MS);
  }

  private stopImageryWait(): void {
    if (this.imageryTimer !== null) clearTimeout(this.imageryTimer);
    this.imageryTimer = null;
  }

  private showImageryNotice(show: boolean): void {
    if (!show) {
      this.imageryNotice?.remove();
      this.imageryNotice = null;
      return;
    }
    if (this.imageryNotice) return;
    const note = document.createElement('div');
    note.className = 'map-imagery-notice';
    note.setAttribute('role', 'status');
    note.textContent = IMAGERY_NOTICE;
    this.container.appendChild(note);
    this.imageryNotice = note;
  }

  private initFromLoad(): void {
    if (this._initDone || !this.map) return;
    this._initDone = true;
    this.isLoaded = true;
    const map = this.map;
    map.on('movestart', () => this.container.classList.add('is-panning'));
    map.on('moveend', () => {
      this.container.classList.remove('is-panning');
      // The pop-ups' places depend on where the boats are on the screen.
      this.hooks.renderPopups?.(this);
    });
    this.initCourseLayers();
    this.subscribeDrawing();
    this.subscribe('selectedBoats', () => this.hooks.renderPopups?.(this));
    this.subscribe('zoomToLeader', () => this.hooks.zoomToLeader?.(this));
    this.drawIfFleet();
    this.hooks.attachHandlers?.(this);
  }

  private subscribeDrawing(): void {
    const st = this.services.store;
    this.subscribe('fleet', (fleet) => this.drawFleet(fleet as Fleet));
    this.subscribe('frozenCoursePositions', () => {
      if (this.isLoaded && this.map?.getSource('course-fleet')) this.updateCourseData(st.get('fleet'));
    });
    this.subscribe('raceInfo', () => this.drawForClock());
  }

  /** Draws a fleet just published, and remembers it and its clock until the end of this turn. */
  private drawFleet(fleet: Fleet): void {
    this.updateCourseData(fleet);
    if (!fleet || !this.isLoaded) return;
    const drawn = { fleet, clock: this.clockKey(), tracks: this.services.playback()?.boatTracks };
    this.drawnThisTurn = drawn;
    queueMicrotask(() => {
      if (this.drawnThisTurn === drawn) this.drawnThisTurn = null;
    });
  }

  /**
   * The clock record is written right after the fleet on every tick: drawn again, it would give the same drawing
   * unless the gun or which side of it the clock is on changed since the fleet was drawn in this same turn.
   */
  private drawForClock(): void {
    const fleet = this.services.store.get('fleet');
    if (!fleet) return;
    const drawn = this.drawnThisTurn;
    if (drawn && drawn.fleet === fleet && drawn.tracks === this.services.playback()?.boatTracks &&
      drawn.clock === this.clockKey()) return;
    this.updateCourseData(fleet);
  }

  /** What a drawing reads of the race clock: the playhead, the gun and the clock's side of it. */
  private clockKey(): string {
    const info = this.services.store.get('raceInfo');
    const playback = this.services.playback();
    const pbTs = playback?.currentTs;
    const now = info?.currentTs;
    const gun = info?.gunTs;
    const playhead = typeof pbTs === 'number' && pbTs > 1e11 ? pbTs : now ?? 0;
    const timed = typeof now === 'number' && !Number.isNaN(now);
    return `${playhead}|${String(gun)}|${timed}|${(now ?? 0) >= (gun as number)}`;
  }

  private drawIfFleet(): void {
    const fleet = this.services.store.get('fleet');
    if (fleet && Object.keys(fleet).length > 0) this.updateCourseData(fleet);
  }

  private startMapWindowPoll(): void {
    this.pollTimer = setInterval(() => {
      if (this._initDone) return this.stopMapWindowPoll();
      const map = this.map;
      if (!map) return;
      try {
        if (!map.getLayer('layer-fleet')) this.initCourseLayers();
      } catch (err) {
        warnOnce('map-panel.window-layers', 'Map window: the course layers could not be added yet, tried again', err);
        return; // the style is not ready yet: try again at the next beat
      }
      this._initDone = true;
      this.isLoaded = true;
      this.stopMapWindowPoll();
      const st = this.services.store;
      this.subscribe('fleet', (fleet) => this.drawFleet(fleet as Fleet));
      this.subscribe('raceInfo', () => this.drawForClock());
      this.subscribe('frozenCoursePositions', () => {
        if (this.isLoaded && this.map?.getSource('course-fleet')) this.updateCourseData(st.get('fleet'));
      });
      this.drawIfFleet();
    }, MAP_WINDOW_POLL_MS);
    this.pollLimitTimer = setTimeout(() => this.stopMapWindowPoll(), MAP_WINDOW_POLL_LIMIT_MS);
  }

  private stopMapWindowPoll(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    if (this.pollLimitTimer !== null) clearTimeout(this.pollLimitTimer);
    this.pollTimer = null;
    this.pollLimitTimer = null;
  }

  /** Adds the sources, pictures and layers that are missing, so that a second run after a partial failure completes. */
  initCourseLayers(): void {
    const map = this.map;
    if (!map) return;
    for (const [source, layer, beneath] of COURSE_BUILD_STEPS) {
      if (source && !map.getSource(source)) map.addSource(source, { type: 'geojson', data: featureCollection([]) });
      if (!map.getLayer(layer)) map.addLayer(COURSE_LAYERS[layer], beneath);
      if (layer === 'layer-course-marks') this.addBoatImages();
      if (layer === 'layer-leader-line') this.applyLeaderLineVisibility();
      if (layer === BOAT_HALO_LAYER) showBoatHalo(map, map.getLayoutProperty('satellite-layer', 'visibility') === 'none');
    }
  }

  private addBoatImages(): void {
    for (const name of ['knarr', 'rc'] as const) {
      void this.services.loadImage(boatImageUrl(name), BOAT_IMAGE_WIDTH, BOAT_IMAGE_HEIGHT).then((img) => {
        const map = this.map;
        if (img && map && !map.hasImage(name)) map.addImage(name, img);
      });
    }
  }

  /**
   * Sends a source its features unless it holds equal ones already: every sending makes the map copy the data to
   * its workers and cut it into tiles again, which costs more than the comparison. A source made anew starts empty.
   */
  private setData(id: SourceId, data: FeatureCollection): void {
    const source = this.map?.getSource(id) as GeoJSONSource | undefined;
    if (!source?.setData) return;
    const last = this.sent.get(id);
    if (last && last.source === source && sameValue(last.features, data.features)) return;
    this.sent.set(id, { source, features: data.features });
    source.setData(data);
  }

  /** Redraws the fleet, course and lines from the fleet and the shared state. The second argument is ignored. */
  updateCourseData(fleet: Fleet, _ignored?: unknown): void {
    const map = this.map;
    if (!map || !this.isLoaded) return;
    const st = this.services.store;
    const now = this.services.now();
    const rebuildTrails = trailsDue(st.get('isPlaying'), this._lastTrailTs, now, AppConstants.TRAIL_THROTTLE_MS);
    if (rebuildTrails) this._lastTrailTs = now;
    const playback = this.services.playback();
    const state: DrawingState = {
      isPlaying: st.get('isPlaying'),
      sessionWindow: st.get('sessionWindow'),
      selectedBoats: st.get('selectedBoats'),
      comparisonMode: st.get('comparisonMode'),
      manualOverrides: st.get('manualOverrides'),
      reportStartLines: st.get('reportStartLines') as DrawingState['reportStartLines'],
      activeRaceIndex: st.get('activeRaceIndex'),
      frozenCoursePositions: st.get('frozenCoursePositions'),
      raceInfo: st.get('raceInfo'),
      course: st.get('course') as DrawingState['course'],
    };
    const d = buildCourseDrawing({
      fleet: fleet ?? {},
      state,
      courseStore: this.services.courseStore(playback?.currentEventId),
      playback,
      rebuildTrails,
      roleLabel: this.services.roleLabel,
      // One reading of the clock for every boat of the drawing: a hundred readings a tick cost more than the turn.
      heading: this.hooks.computeHeading &&
        ((id, lon, lat, course, sog) => this.hooks.computeHeading!(this, id, lat, lon, sog, course, now)),
      ringCache: this.ringCache,
    });

    this.setData('course-fleet', featureCollection(d.fleetPoints));
    // Marks drawn from the course store alone, while a race is still loading, do not use up the one jump.
    const fleetDrawn = !!fleet && Object.keys(fleet).length > 0;
    if (this.isFirstCentering && fleetDrawn && d.fleetPoints.length > 0 && d.centre) {
      this.isFirstCentering = false;
      map.jumpTo({ center: d.centre, zoom: FIRST_CENTRE_ZOOM });
    }
    this.setData('course-zones', featureCollection(d.zones as Feature[]));
    if (d.trails && d.wakes) {
      this.setData('boat-trails', featureCollection(d.trails));
      this.hooks.onTrailsPublished?.(this, d, fleet ?? {});
      this.setData('boat-wakes', featureCollection(d.wakes));
    }
    if (d.startLine.length >= 2) {
      const text = JSON.stringify(d.startLine);
      if (text !== this.lastStartLineStr) {
        this.lastStartLineStr = text;
        this.setData('course-start-line', lineCollection(d.startLine));
      }
    }
    if (d.axis) this.setData('course-windward-line', lineCollection(d.axis));
    this.setData('course-rungs', linesCollection(d.rungs));
    this.setData('course-leader-line', linesCollection(d.leaderLines));
    if (d.startColor && d.startColor !== this.lastStartLineColor && map.getLayer('layer-start-line')) {
      this.lastStartLineColor = d.startColor;
      map.setPaintProperty('layer-start-line', 'line-color', d.startColor);
    }
    const finishText = JSON.stringify(d.finishLine);
    if (finishText !== this.lastFinishLineStr) {
      this.lastFinishLineStr = finishText;
      this.setData('course-finish-line', lineCollection(d.finishLine));
      console.log(d.finishLine.length >= 2 ? `🏁 Finish line drawn: ${finishText}` : `🏁 Finish line hidden${d.finishHidden ? ' (on the start line)' : ''}`);
    }
    if (d.courseMarks.length > 0) {
      this.setData('course-marks', featureCollection(d.courseMarks.map((c) => ({
        type: 'Feature', geometry: { type: 'Point', coordinates: c }, properties: {},
      }))));
    }
    this.hooks.renderPopups?.(this);
  }

  destroy(): void {
    this.stopMapWindowPoll();
    this.stopImageryWait();
    this.unwatchSize();
    this.hooks.release?.(this);
    this.map?.remove();
    this.map = null;
    this.comparisonBar?.remove();
    this.courseToolbar?.remove();
    this._controlsContainer?.remove();
    for (const unsubscribe of this._subscriptions) unsubscribe();
    this._subscriptions = [];
    if (pageGlobal.__mapPanel === this) delete pageGlobal.__mapPanel;
    console.log('🧹 MapPanel destroyed');
  }
}
