// The live stream panel: the user's remote control for the replay. It picks the race, shows the regatta, the race
// clock and the load status, drives the playback service and offers the race's exports. It keeps no race data: it
// reads the state store and calls the playback service.
import { AppConstants } from '../core/constants';
import { warnOnce } from '../core/log';
import { getPolar, resetPolar, savePolar } from '../wind/polar-store';
import { estimateWind } from '../wind/wind-derivation';
import { escapeHtml } from '../core/html';
import type { StateStore } from '../core/state-store';
import { PLAYBACK_SPEEDS, type PlaybackStreamService } from '../playback/stream-service';
import { courseDistancesAt, distanceRowsMarkup } from './course-distances';
import { patchHtml } from '../ui/dom-patch';
import {
  boatCountText,
  courseNoticeShown,
  formatLocalTime,
  formatTime,
  raceOptionText,
  regattaRacesText,
} from './live-text';
import { EXPORT_BUTTONS, exportAvailable, runExportButton, type RaceExports } from './race-exports';
import { MilestoneMarkers, SLIDER_BLOCK_STYLE } from './milestone-markers';
import { RenderThrottle, pageTimers, type ThrottleTimers } from '../ui/render-throttle';
import { DeferredDraw, atOnce, type Defer } from '../ui/off-tick';
import { raceOnScreen, SessionRow } from './session-row';
import { WindCard, type WindServices } from './wind-card';
import { CAUTION, SUCCESS } from '../ui/palette';

/** The panel renders at most this often while the clock ticks (ms). */
export const LIVE_RENDER_INTERVAL_MS = 100;
/** The seek buttons and arrow keys step this far (ms). */
export const SEEK_STEP_MS = 5000;
/** A playhead below this (ms since the epoch) is not a real time yet. */
const REAL_TIME_MS = 1e11;

/** Writes a text only when it changed: an equal write still makes the browser lay the panel out again. */
function setText(el: HTMLElement, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

export const NO_SELECTION_ALERT = 'Please select up to 10 boats on the map or leaderboard first.';

export type LiveStore = Pick<StateStore, 'get' | 'set' | 'subscribe'>;

export interface LiveStreamPanelDeps {
  store: LiveStore;
  /** Every control does nothing without it. */
  streamService: PlaybackStreamService | null;
  document: Document;
  /** Where the keys are listened for. */
  window: Pick<Window, 'addEventListener'>;
  alert: (message: string) => void;
  /** The exporters; a button whose export is missing stays disabled. */
  exports?: RaceExports | null;
  timers?: ThrottleTimers;
  /** When the drawings that follow the race clock run: at once by default, after the clock's tick in the page. */
  defer?: Defer;
  console?: Pick<Console, 'log' | 'error'>;
  /** The wind derivation and polar store; the page's own by default. */
  wind?: WindServices;
}

const PAGE_WIND: WindServices = {
  estimateWind: (tracks, gunTs, options) => estimateWind(tracks as Parameters<typeof estimateWind>[0], gunTs, options),
  getPolar,
  savePolar,
  resetPolar,
};

interface RegattaCard {
  eventName?: string | null;
  class?: string | null;
  venue?: string | null;
}

const BUTTON =
  'padding: 6px 10px; border-radius: 6px; border: 1px solid var(--border); background: rgba(255, 255, 255, 0.06); ' +
  'color: var(--text-main); cursor: pointer; font-weight: 600;';
const EXPORT_BUTTON = `${BUTTON} width: 100%; text-align: left;`;
const NOTE = 'font-size: 0.72rem; color: var(--text-muted); margin: -2px 0 4px 4px;';

const EXPORT_NOTES: Record<string, string> = {
  'ls-download-ai-btn': 'Full analysis, track sampled at 2 s — opens in any browser',
  'ls-download-start-btn': 'Pre-start, start and first 10 min at 1 s — use when the race has poor coverage',
};

function panelMarkup(exports: RaceExports | null | undefined): string {
  const speeds = PLAYBACK_SPEEDS.map((s, i) => `<option value="${s}"${i === 0 ? ' selected' : ''}>${s}x Speed</option>`).join('');
  const exportsBlock = EXPORT_BUTTONS.map((b) => {
    const note = EXPORT_NOTES[b.id] ? `<div style="${NOTE}">${EXPORT_NOTES[b.id]}</div>` : '';
    const disabled = exportAvailable(exports, b) ? '' : ' disabled';
    return `<button type="button" id="${b.id}" style="${EXPORT_BUTTON}"${disabled}>${b.idle}</button>${note}`;
  }).join('');
  return (
    '<div class="panel-header"><h2>Live Stream Status</h2>' +
    '<div id="ls-status-indicator" class="status-indicator status-disconnected"></div></div>' +
    '<div class="panel-body">' +
    '<select id="ls-race-selector" class="ui-select" style="width: 100%; display: none; margin-bottom: 10px;">' +
    '<option value="">Loading Races...</option></select>' +
    '<div id="ls-regatta-info" style="display: none; margin-bottom: 10px;"></div>' +
    '<div id="ls-wind" style="display: none;"></div>' +
    '<div id="ls-course-notice" style="display: none; margin-bottom: 10px; padding: 8px 10px; border-radius: 6px; ' +
    `background: rgba(245, 158, 11, 0.12); border: 1px solid rgba(245, 158, 11, 0.4); color: ${CAUTION}; font-size: 0.8rem;">` +
    '<strong>ℹ️ No course data for this race.</strong> This event was recorded without an electronic course, so boat ' +
    'tracks replay but there are no marks, start/finish lines, or course-based metrics (DTL, ladder, finish times).</div>' +
    '<div id="ls-course-note" style="display: none; margin-bottom: 10px; padding: 8px 10px; border-radius: 6px; ' +
    `background: rgba(245, 158, 11, 0.12); border: 1px solid rgba(245, 158, 11, 0.4); color: ${CAUTION}; font-size: 0.8rem;"></div>` +
    '<div id="ls-local-time" class="local-time" style="text-align: center; text-transform: uppercase; color: var(--text-muted); font-size: 0.8rem;">--</div>' +
    '<div id="ls-timer" class="timer">--:--</div>' +
    '<div class="playback-controls" style="display: flex; gap: 8px; justify-content: center; align-items: center; flex-wrap: wrap;">' +
    `<button type="button" id="ls-rewind-btn" title="Rewind 5s (Left Arrow)" style="${BUTTON}">⏪ -5s</button>` +
    `<button type="button" id="ls-play-btn" title="Play/Pause (Spacebar)" style="${BUTTON} min-width: 72px;">Play</button>` +
    `<button type="button" id="ls-fwd-btn" title="Forward 5s (Right Arrow)" style="${BUTTON}">+5s ⏩</button>` +
    `<select id="ls-speed-select" class="ui-select">${speeds}</select></div>` +
    '<div style="display: flex; gap: 8px; justify-content: center; margin-top: 10px; flex-wrap: wrap;">' +
    `<button type="button" id="ls-sync-gun-btn" title="Lock the official 00:00 start gun to current slider time" style="${BUTTON}">📍 Sync Start Gun</button>` +
    `<button type="button" id="ls-jump-prestart-btn" title="Jump to exactly -02:00 before the authoritative start gun" style="${BUTTON}">⏮️ -2:00 Pre-Start</button></div>` +
    '<div id="ls-session-controls"></div>' +
    `<div class="slider-container" style="${SLIDER_BLOCK_STYLE}">` +
    '<div id="ls-milestone-tooltip" style="display: none;"></div><div id="ls-milestone-markers"></div>' +
    '<input type="range" id="ls-time-slider" class="time-slider" min="0" max="100" value="0" disabled></div>' +
    '<div id="ls-status-text" class="info">Status: disconnected</div>' +
    '<div id="ls-distances" class="distances-panel" style="display: none;"><h3 style="margin: 10px 0 6px; font-size: 0.9rem;">Course Distances</h3>' +
    '<div id="ls-dist-content"></div></div>' +
    `<div id="ls-download-section" style="display: none; flex-direction: column; gap: 6px; margin-top: 12px;">${exportsBlock}</div>` +
    '</div>'
  );
}

export class LiveStreamPanel {
  readonly container: HTMLElement | null;
  readonly streamService: PlaybackStreamService | null;
  isDragging = false;
  timerEl!: HTMLElement;
  localTimeEl!: HTMLElement;
  indicatorEl!: HTMLElement;
  statusTextEl!: HTMLElement;
  sliderEl!: HTMLInputElement;
  raceSelectorEl!: HTMLSelectElement;
  regattaInfoEl!: HTMLElement;
  courseNoticeEl!: HTMLElement;
  courseNoteEl!: HTMLElement;
  windEl!: HTMLElement;
  playBtn!: HTMLButtonElement;
  speedSelect!: HTMLSelectElement;
  downloadSection!: HTMLElement;
  private readonly throttle: RenderThrottle;
  private readonly fleetFollowers: DeferredDraw;
  private readonly log: Pick<Console, 'log' | 'error'>;
  private readonly timers: ThrottleTimers;
  private racesMarkup = '';
  private windCard!: WindCard;
  private sessionRow!: SessionRow;
  private milestones!: MilestoneMarkers;
  /** The regatta card's markup as last written. */
  private regattaMarkup = '';
  private distancesEl!: HTMLElement;
  private distContentEl!: HTMLElement;

  constructor(
    containerId: string,
    private readonly deps: LiveStreamPanelDeps,
  ) {
    this.streamService = deps.streamService;
    this.log = deps.console ?? console;
    this.timers = deps.timers ?? pageTimers;
    const defer = deps.defer ?? atOnce;
    const drawing = new DeferredDraw(defer, () => this.draw());
    this.throttle = new RenderThrottle(LIVE_RENDER_INTERVAL_MS, () => drawing.request(), this.timers);
    // What follows each fleet the clock publishes, drawn once for the latest.
    this.fleetFollowers = new DeferredDraw(defer, () => {
      this.renderWind();
      this.renderRegattaInfo();
      this.renderCourseNotice();
    });
    this.container = deps.document.getElementById(containerId);
    if (!this.container) return;
    this.container.innerHTML = panelMarkup(deps.exports);
    const byId = <T extends HTMLElement>(id: string): T => deps.document.getElementById(id) as T;
    this.timerEl = byId('ls-timer');
    this.localTimeEl = byId('ls-local-time');
    this.indicatorEl = byId('ls-status-indicator');
    this.statusTextEl = byId('ls-status-text');
    this.sliderEl = byId('ls-time-slider');
    this.raceSelectorEl = byId('ls-race-selector');
    this.regattaInfoEl = byId('ls-regatta-info');
    this.courseNoticeEl = byId('ls-course-notice');
    this.courseNoteEl = byId('ls-course-note');
    this.windEl = byId('ls-wind');
    this.playBtn = byId('ls-play-btn');
    this.speedSelect = byId('ls-speed-select');
    this.downloadSection = byId('ls-download-section');
    this.distancesEl = byId('ls-distances');
    this.distContentEl = byId('ls-dist-content');
    this.windCard = new WindCard({
      el: this.windEl, store: deps.store, service: this.streamService, wind: deps.wind ?? PAGE_WIND, timers: this.timers,
    });
    this.milestones = new MilestoneMarkers({
      markers: byId('ls-milestone-markers'),
      tooltip: byId('ls-milestone-tooltip'),
      seek: (ts) => this.streamService?.seek(ts),
      zoomToLeader: () => deps.store.set('zoomToLeader', this.timers.now()),
    });
    this.wireControls();

    const s = deps.store;
    for (const key of ['connectionStatus', 'isPlaying', 'playbackSpeed', 'raceInfo', 'timeRange', 'raceMilestones'] as const) {
      s.subscribe(key, () => this.render());
    }
    s.subscribe('races', () => this.renderRaces());
    s.subscribe('activeRaceIndex', () => this.renderRaces());
    s.subscribe('raceInfo', () => this.windCard.onRaceInfo());
    s.subscribe('fleet', () => this.fleetFollowers.request());
    s.subscribe('activeRaceIndex', () => this.windCard.onRaceChange());
    s.subscribe('regattaInfo', () => {
      this.renderWind();
      this.renderRegattaInfo();
    });
    for (const key of ['races', 'activeRaceIndex'] as const) s.subscribe(key, () => this.renderRegattaInfo());
    for (const key of ['courseAvailable', 'courseNote', 'reportStartLines'] as const)
      s.subscribe(key, () => this.renderCourseNotice());
    s.subscribe('apiStatus', (status) => {
      const shown = status === 'idle' && this.streamService?.isLoaded === true;
      this.downloadSection.style.display = shown ? 'flex' : 'none';
    });
    this.render();
    this.renderWind();
  }

  get lastRender(): number {
    return this.throttle.lastRender;
  }

  // ------------------------------------------------------------------------------------------------------------
  // Controls.

  private togglePlay(): void {
    const svc = this.streamService;
    if (!svc) return;
    if (svc.isPlaying) svc.stop();
    else svc.startPlayback(false);
  }

  private step(ms: number): void {
    const svc = this.streamService;
    if (!svc) return;
    svc.seek(ms < 0 ? Math.max(0, svc.currentTs + ms) : svc.currentTs + ms);
  }

  private wireControls(): void {
    const d = this.deps.document;
    const s = this.deps.store;
    this.playBtn.addEventListener('click', () => this.togglePlay());
    d.getElementById('ls-rewind-btn')!.addEventListener('click', () => this.step(-SEEK_STEP_MS));
    d.getElementById('ls-fwd-btn')!.addEventListener('click', () => this.step(SEEK_STEP_MS));

    this.deps.window.addEventListener('keydown', (event: KeyboardEvent) => {
      const focused = d.activeElement?.tagName;
      if (focused === 'INPUT' || focused === 'SELECT' || focused === 'TEXTAREA') return;
      if (event.code === 'Space') {
        // Also keeps a focused button from acting on the same key a second time.
        event.preventDefault();
        this.togglePlay();
      } else if (event.code === 'ArrowLeft' || event.code === 'ArrowRight') {
        event.preventDefault();
        this.step(event.code === 'ArrowLeft' ? -SEEK_STEP_MS : SEEK_STEP_MS);
      }
    });

    this.speedSelect.addEventListener('change', () => {
      const factor = parseInt(this.speedSelect.value, 10);
      if (this.streamService && !Number.isNaN(factor)) this.streamService.setSpeed(factor);
    });

    this.raceSelectorEl.addEventListener('change', () => {
      const index = parseInt(this.raceSelectorEl.value, 10);
      // A race that could not be built leaves the race on screen: the selector goes back to it.
      if (this.streamService && !Number.isNaN(index)) void this.streamService.loadRace(index).then(() => this.renderRaces());
    });

    d.getElementById('ls-sync-gun-btn')!.addEventListener('click', () => {
      const svc = this.streamService;
      if (!svc || !raceOnScreen(svc)) return;
      s.set('raceInfo', { ...s.get('raceInfo'), gunTs: svc.currentTs });
      this.log.log(`📍 Authoritative start gun (00:00) synced to timestamp: ${svc.currentTs}`);
    });
    d.getElementById('ls-jump-prestart-btn')!.addEventListener('click', () => {
      const gun = s.get('raceInfo')?.gunTs;
      if (this.streamService && gun) this.streamService.seek(gun - AppConstants.PRE_START_OFFSET_MS);
    });

    const slider = this.sliderEl;
    slider.addEventListener('mousedown', () => (this.isDragging = true));
    slider.addEventListener('touchstart', () => (this.isDragging = true), { passive: true });
    slider.addEventListener('input', () => {
      const ts = Number(slider.value);
      try {
        this.streamService?.seek(ts);
      } catch (err) {
        // The next input event seeks again.
        warnOnce('live-stream-panel.seek', 'Live panel: seeking from the slider failed, the next move seeks again', err);
      }
      const gun = s.get('raceInfo')?.gunTs;
      if (gun) this.showClock(ts, gun);
    });
    slider.addEventListener('change', () => {
      this.isDragging = false;
      this.streamService?.seek(Number(slider.value));
    });

    for (const spec of EXPORT_BUTTONS) {
      const button = d.getElementById(spec.id) as HTMLButtonElement;
      button.addEventListener('click', () => {
        const exports = this.deps.exports;
        const service = this.streamService;
        if (!exports || !service || button.disabled || !exportAvailable(exports, spec)) return;
        if (spec.id === 'ls-download-selected-btn') {
          const chosen = s.get('selectedBoats');
          if (!Array.isArray(chosen) || chosen.length === 0) {
            this.deps.alert(NO_SELECTION_ALERT);
            return;
          }
        }
        void runExportButton(button, spec, {
          exports,
          service,
          setTimeout: (cb, ms) => this.timers.setTimeout(cb, ms),
          logError: (m, e) => this.log.error(m, e),
        });
      });
    }

    this.sessionRow = new SessionRow(d.getElementById('ls-session-controls')!, {
      store: s, service: this.streamService, document: d, alert: (m) => this.deps.alert(m),
    });
  }

  // ------------------------------------------------------------------------------------------------------------
  // Rendering.

  /** Status line, play button, slider range and clock; at most every 100 ms with one trailing render. */
  render(): void {
    this.throttle.request();
  }

  private showClock(ts: number, gunTs: number): void {
    setText(this.timerEl, formatTime(ts, gunTs));
    setText(this.localTimeEl, formatLocalTime(ts).toUpperCase());
  }

  private draw(): void {
    if (!this.container) return;
    const s = this.deps.store;
    const status = s.get('connectionStatus') ?? 'disconnected';
    const connected = status === 'connected';
    setText(this.statusTextEl, connected ? '✅ 100% Race Data Loaded' : `Status: ${status}`);
    this.statusTextEl.style.color = connected ? SUCCESS : '';
    this.statusTextEl.style.fontWeight = connected ? '600' : '';
    const indicator = `status-indicator status-${status}`;
    if (this.indicatorEl.className !== indicator) this.indicatorEl.className = indicator;
    const label = s.get('isPlaying') === true ? 'Pause' : 'Play';
    if (this.playBtn.textContent !== label) this.playBtn.textContent = label;
    // The monitor bar sets the speed too: the box shows the speed playing.
    const speed = this.streamService?.playbackSpeed;
    if (typeof speed === 'number' && this.speedSelect.value !== String(speed)) this.speedSelect.value = String(speed);

    const range = s.get('timeRange');
    if (range && range.min > 0) {
      if (this.sliderEl.min !== String(range.min)) this.sliderEl.min = String(range.min);
      if (this.sliderEl.max !== String(range.max)) this.sliderEl.max = String(range.max);
      this.sliderEl.disabled = false;
    }

    const info = s.get('raceInfo');
    if (info?.gunTs && info.currentTs && !this.isDragging) {
      const svcTs = this.streamService?.currentTs;
      const playhead = typeof svcTs === 'number' && svcTs > REAL_TIME_MS ? svcTs : info.currentTs;
      this.sliderEl.value = String(playhead);
      this.showClock(playhead, info.gunTs);
    }
    this.milestones.render(s.get('raceMilestones'), range);
    this.renderDistances();
  }

  /** The course distances block: shown with its rows when the committee boat, pin and top are known. */
  renderDistances(): void {
    if (!this.container) return;
    const s = this.deps.store;
    const lines = courseDistancesAt(s.get('fleet'), s.get('frozenCoursePositions'));
    const markup = lines ? distanceRowsMarkup(lines) : '';
    const display = markup ? 'block' : 'none';
    if (this.distancesEl.style.display !== display) this.distancesEl.style.display = display;
    patchHtml(this.distContentEl, markup);
  }

  /** Refreshes the session row: Save and Cancel, Unsave and the window's length. */
  _renderSessionUI(): void {
    this.sessionRow?.render();
  }

  // ------------------------------------------------------------------------------------------------------------
  // The derived-wind card.

  /** Shows, hides or redraws the wind card. */
  renderWind(): void {
    if (this.container) this.windCard.renderWind();
  }

  deriveWind(): Promise<void> {
    return this.container ? this.windCard.deriveWind() : Promise.resolve();
  }

  _windCacheKey(): string {
    return this.windCard?._windCacheKey() ?? '';
  }

  togglePolarEditor(): Promise<void> {
    return this.container ? this.windCard.togglePolarEditor() : Promise.resolve();
  }

  /** Rebuilds the race selector from `races` and `activeRaceIndex`. */
  renderRaces(): void {
    if (!this.container) return;
    const races = this.deps.store.get('races') ?? [];
    const el = this.raceSelectorEl;
    if (races.length === 0) {
      el.style.display = 'none';
      return;
    }
    el.style.display = 'block';
    const active = this.deps.store.get('activeRaceIndex') ?? 0;
    const cache = this.streamService?.raceRowsCache;
    const markup = races
      .map((_, i) => {
        const text = raceOptionText(races, i, !!cache?.has(i) && (cache.get(i)?.length ?? 0) > 0);
        return `<option value="${i}"${i === active ? ' selected' : ''}>${escapeHtml(text)}</option>`;
      })
      .join('');
    // An unchanged list is left alone, so a drop-down the user has open stays open.
    if (markup !== this.racesMarkup) {
      this.racesMarkup = markup;
      el.innerHTML = markup;
    }
    if (el.selectedIndex !== active && active < el.options.length) el.selectedIndex = active;
  }

  /** The regatta card: event name and the class, boats, venue and races tiles. */
  renderRegattaInfo(): void {
    if (!this.container) return;
    const s = this.deps.store;
    const info = s.get('regattaInfo') as RegattaCard | undefined;
    if (!info || !info.eventName) {
      this.regattaInfoEl.style.display = 'none';
      return;
    }
    const tile = (caption: string, value: string): string =>
      '<div style="background: rgba(255, 255, 255, 0.04); border: 1px solid var(--border); border-radius: 6px; padding: 6px 8px;">' +
      `<div style="font-size: 0.65rem; text-transform: uppercase; letter-spacing: 0.5px; color: var(--text-muted);">${caption}</div>` +
      `<div style="font-size: 0.85rem; font-weight: 600;">${escapeHtml(value)}</div></div>`;
    const markup =
      `<div style="font-size: 0.95rem; margin-bottom: 6px;">⛵ <strong>${escapeHtml(info.eventName)}</strong></div>` +
      '<div style="display: grid; grid-template-columns: 1fr 1fr; gap: 6px;">' +
      tile('Class', info.class || '—') +
      tile('Boats', boatCountText(s.get('fleet'))) +
      tile('Venue', info.venue || '—') +
      tile('Races', regattaRacesText(s.get('races') ?? [], s.get('activeRaceIndex'))) +
      '</div>';
    if (this.regattaInfoEl.style.display !== 'block') this.regattaInfoEl.style.display = 'block';
    // Drawn on every fleet write: the card is patched only when a figure on it changed.
    if (markup === this.regattaMarkup) return;
    this.regattaMarkup = markup;
    patchHtml(this.regattaInfoEl, markup);
  }

  /** Shows the "no course data" notice when neither a course, a report start line nor a mark is known. */
  renderCourseNotice(): void {
    if (!this.container) return;
    const s = this.deps.store;
    const tracks = this.streamService?.boatTracks ?? {};
    const fleet = s.get('fleet') ?? {};
    function* devices() {
      for (const id in tracks) yield tracks[id];
      for (const label in fleet) yield fleet[label];
    }
    const shown = courseNoticeShown({
      courseAvailable: s.get('courseAvailable'),
      reportStartLines: s.get('reportStartLines'),
      devices: devices(),
    });
    const note = s.get('courseNote');
    // The notice says the event has no course: not when the course answer failed, which the note says instead.
    const display = shown && !note ? 'block' : 'none';
    if (this.courseNoticeEl.style.display !== display) this.courseNoticeEl.style.display = display;
    const text = note ? `⚠️ ${note}` : '';
    if (this.courseNoteEl.textContent !== text) this.courseNoteEl.textContent = text;
    const noteDisplay = note ? 'block' : 'none';
    if (this.courseNoteEl.style.display !== noteDisplay) this.courseNoteEl.style.display = noteDisplay;
  }
}

/** Builds the live stream panel on "live-stream-container". */
export function installLiveStreamPanel(deps: LiveStreamPanelDeps, containerId = 'live-stream-container'): LiveStreamPanel {
  return new LiveStreamPanel(containerId, deps);
}
