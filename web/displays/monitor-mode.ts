// The monitor mode: the main window becomes a race-day display. The window goes full screen through the host, the
// header and sidebar give the map the whole screen, and a control bar, the leaderboard and (on demand) the start
// panel lie over it. The bar drives the playback service directly and trims the race's session window.
import { angleDiff } from '../core/geo';
import { escapeHtml } from '../core/html';
import { OVER_MAP_BAR_ATTR } from '../core/floating-panel';
import { warnOnce } from '../core/log';
import type { RaceInfo, RaceMilestone, SessionWindow, TimeRange } from '../core/race-records';
import { fixed } from '../start/start-table';
import type { DerivedWind } from '../core/wind-records';
import { clamp, makeDraggable } from '../ui/drag';
import { displayPlayhead, EPOCH_FLOOR_MS, nearestTwdStep, WIND_STEP_REACH_SEC } from '../wind/wind-steps';
import { edgeAnchor } from '../panels/milestone-markers';
import {
  BG_DARK,
  CAUTION,
  DANGER_STRONG,
  FAINT,
  GOOD_FIGURE,
  LIGHT_TEXT,
  MUTED,
  SOFT_TEXT,
  STOP_TEXT,
  WHITE,
} from '../ui/palette';

export const BAR_POS_KEY = 'qel_fsbar_pos_v2';
export const OLD_BAR_POS_KEY = 'qel_fsbar_pos_v1';
/** The map is resized this long after the mode changes, once the layout has settled (ms). */
export const MAP_RESIZE_DELAY_MS = 150;
/** A clicked milestone's name stays this long (ms). */
export const MILESTONE_TIP_MS = 2500;
/** The seek buttons' step (ms). */
export const SEEK_STEP_MS = 5000;
/** ✂︎ Start without a known end makes a window this long (ms). */
export const DEFAULT_WINDOW_MS = 600_000;
/** Width assumed for a bar that has none yet (hidden) (px). */
const BAR_FALLBACK_WIDTH = 900;
/** At least this much of a restored bar stays on screen sideways, and its top this far above the bottom (px). */
const KEEP_VISIBLE_X = 120;
const KEEP_VISIBLE_Y = 40;
/** The bar at its default spot keeps this far from the map's corner controls and from the window's left edge (px). */
const CORNER_GAP = 12;
const LEFT_EDGE = 20;
export const SPEEDS = [1, 2, 5, 20] as const;

export interface MonitorStore {
  get(key: string): unknown;
  set(key: 'sessionWindow', value: SessionWindow | null): void;
  subscribe(key: string, fn: () => void): () => void;
}

export interface MonitorService {
  currentTs: number;
  maxTs: number;
  isPlaying: boolean;
  seek(ts: number): void;
  startPlayback(fromStart?: boolean): void;
  stop(): void;
  setSpeed(factor: number): void;
  /** The speed playing, shared with the main panel's speed box. */
  playbackSpeed?: number;
  loadSessionWindow(): SessionWindow | null;
  saveSessionWindow(window: SessionWindow | null): void;
  recalculateCourse(): Promise<void>;
}

export interface MonitorHost {
  isFullscreen(): Promise<boolean>;
  setFullscreen(on: boolean): Promise<void>;
  onResized(cb: () => void): Promise<() => void>;
}

export interface MonitorDeps {
  document: Document;
  window: Pick<Window, 'innerWidth' | 'innerHeight' | 'addEventListener'>;
  store: MonitorStore;
  streamService: MonitorService;
  /** The host's window service, asked at each use; null in a browser. */
  host: () => MonitorHost | null;
  resizeMap: () => void;
  storage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  global: Record<string, unknown>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  console?: Pick<Console, 'warn'>;
}

const BTN =
  'padding:5px 10px;border-radius:7px;cursor:pointer;font-weight:bold;font-size:0.8rem;white-space:nowrap;' +
  `border:1px solid rgba(255,255,255,0.18);background:rgba(255,255,255,0.08);color:${LIGHT_TEXT};`;
const GREEN_BTN = `border-color:rgba(74,222,128,0.5);background:rgba(74,222,128,0.15);color:${GOOD_FIGURE};`;
const RED_BTN = `border-color:rgba(239,68,68,0.6);background:rgba(239,68,68,0.2);color:${STOP_TEXT};`;

const BAR_HTML =
  `<div class="fs-row" style="display:flex;flex-wrap:wrap;align-items:center;justify-content:center;gap:8px;">` +
  `<span id="fs-drag" title="Drag to move this panel" style="cursor:move;color:${MUTED};user-select:none;">⠿</span>` +
  `<div id="fs-info" style="font-size:0.8rem;line-height:1.25;">--</div>` +
  `<div id="fs-wind" style="display:none;font-size:0.78rem;line-height:1.25;"></div>` +
  `<div class="fs-clock" style="text-align:center;line-height:1.2;">` +
  `<div id="fs-date" style="font-size:0.72rem;color:${MUTED};">--</div>` +
  `<div id="fs-timer" style="font-size:1.3rem;font-weight:bold;font-variant-numeric:tabular-nums;">--:--</div></div>` +
  `<button id="fs-back5" title="Back 5 seconds" style="${BTN}">⏪ -5s</button>` +
  `<button id="fs-play" title="Play / Pause" style="${BTN}">▶</button>` +
  `<button id="fs-fwd5" title="Forward 5 seconds" style="${BTN}">+5s ⏩</button>` +
  `<select id="fs-speed" title="Playback speed" style="${BTN}">${SPEEDS.map((s) => `<option value="${s}">${s}x</option>`).join('')}</select>` +
  `<button id="fs-start" title="Show the start analysis — who had the best start" style="${BTN}">🏁 Start</button>` +
  `<span class="fs-sep" style="color:${FAINT};">|</span>` +
  `<button id="fs-session-start" title="Set session window start to current playhead" style="${BTN}${GREEN_BTN}">✂︎ Start</button>` +
  `<button id="fs-session-stop" title="Set session window stop to current playhead" style="${BTN}${RED_BTN}">✂︎ Stop</button>` +
  `<span id="fs-session-actions" style="display:none;gap:4px;">` +
  `<button id="fs-session-save" title="Save window — survives reload" style="${BTN}${GREEN_BTN}">✓</button>` +
  `<button id="fs-session-cancel" title="Discard — revert to saved" style="${BTN}${RED_BTN}">✕</button></span>` +
  `<button id="fs-session-unsave" title="Unsave — full track back" style="${BTN}display:none;">Unsave</button>` +
  `<span id="fs-session-len" style="font-size:0.78rem;color:${SOFT_TEXT};font-variant-numeric:tabular-nums;"></span>` +
  `<button id="fs-min" title="Minimise / expand this panel" style="${BTN}">▾</button>` +
  `<button id="fs-exit" title="Exit full screen (Esc)" style="${BTN}${RED_BTN}">✕ Exit</button></div>` +
  // The milestone markers stand above the slider (22 px): the row keeps them clear of the controls above it, and a
  // marker's name opens above the markers, where it does not cover the one under the pointer.
  `<div class="fs-row2" style="position:relative;margin-top:28px;">` +
  `<div id="fs-ms-tip" style="display:none;position:absolute;bottom:calc(100% + 26px);transform:translateX(-50%);background:${BG_DARK};` +
  `border:1px solid rgba(255,255,255,0.2);border-radius:6px;padding:2px 8px;font-size:0.74rem;white-space:nowrap;pointer-events:none;"></div>` +
  `<div id="fs-milestones" style="position:relative;height:0;"></div>` +
  `<input id="fs-slider" type="range" min="0" max="1000" value="0" title="Scrub through the race" style="width:100%;"></div>`;

/** The slider thumb's half width (style.css): its centre runs this far inside the slider's ends. */
const THUMB_HALF_PX = 8;

/** A marker's `left` for a position in per cent of the race: where the thumb's centre is at that time. */
function thumbLeft(pct: number): string {
  return `calc(${THUMB_HALF_PX}px + (100% - ${2 * THUMB_HALF_PX}px) * ${pct / 100})`;
}

/** The race clock against the gun: "-01:15" before it, "+62:05" after. */
export function timerText(playhead: number, gunTs: number): string {
  const sec = Math.floor(Math.abs(playhead - gunTs) / 1000);
  const m = Math.floor(sec / 60);
  return `${playhead < gunTs ? '-' : '+'}${String(m).padStart(2, '0')}:${String(sec % 60).padStart(2, '0')}`;
}

/** Whether the current window differs from the stored one. */
export function windowDirty(stored: SessionWindow | null | undefined, current: SessionWindow | null | undefined): boolean {
  if (!stored !== !current) return true;
  return !!stored && !!current && (stored.start !== current.start || stored.stop !== current.stop);
}

/** "10:05" for a window of 605 s, " *" after it while dirty; empty for a window that is not one. */
export function windowLengthText(current: SessionWindow | null | undefined, dirty: boolean): string {
  if (!current || !current.start || !current.stop || !(current.start < current.stop)) return '';
  const sec = Math.round((current.stop - current.start) / 1000);
  return `${Math.floor(sec / 60)}:${String(sec % 60).padStart(2, '0')}${dirty ? ' *' : ''}`;
}

/** Where a stored bar goes on a viewport of w x h, keeping part of it on screen; null when the text is no place. */
export function restoredBarPlace(text: string | null, barWidth: number, viewW: number, viewH: number): { left: number; top: number } | null {
  let pos: { left?: unknown; top?: unknown } | null;
  try {
    pos = JSON.parse(text ?? 'null');
  } catch (err) {
    warnOnce('monitor-mode.bar-place', 'Monitor mode: the saved bar position is not JSON, the bar starts at the bottom', err);
    return null;
  }
  if (!pos || typeof pos.left !== 'number' || typeof pos.top !== 'number' || !Number.isFinite(pos.left) || !Number.isFinite(pos.top)) return null;
  const w = barWidth || BAR_FALLBACK_WIDTH;
  return { left: clamp(pos.left, KEEP_VISIBLE_X - w, viewW - KEEP_VISIBLE_X), top: clamp(pos.top, 0, viewH - KEEP_VISIBLE_Y) };
}

/** The wind box's two lines, or null when it is hidden. */
export function windBoxHtml(dw: DerivedWind | null | undefined, gunTs: number | null | undefined, playhead: number | null): string | null {
  if (!dw || dw.ok !== true || !gunTs || !playhead) return null;
  const near = nearestTwdStep(dw.series, (playhead - gunTs) / 1000);
  if (!near) return null;
  const inReach = near.awaySec <= WIND_STEP_REACH_SEC;
  const dir = inReach ? (near.step.twdTacks as number) : null;
  const speed = inReach && typeof near.step.twsKn === 'number' ? near.step.twsKn : null;
  const checked = near.step.twsTrusted !== false;
  const overall = typeof dw.twd === 'number' ? dw.twd : null;
  const shift = dir !== null && overall !== null ? angleDiff(dir, overall) : null;
  let first = `TWD ${dir === null ? '—' : `${Math.round(dir)}°`}`;
  if (shift !== null) {
    const arrow = shift > 0.5 ? '▲' : shift < -0.5 ? '▼' : '·';
    const colour = Math.abs(shift) >= 5 ? CAUTION : MUTED;
    first += ` <span style="color:${colour};">${arrow}${shift > 0 ? '+' : ''}${Math.round(shift)}°</span>`;
  }
  let second: string;
  if (speed === null) second = 'TWS —';
  else if (checked) second = `TWS ${fixed(speed, 1)} kn`;
  else second = `TWS <span style="color:${MUTED};" title="${escapeHtml(near.step.twsWhy || 'not cross-checked')}">~${fixed(speed, 1)} kn</span>`;
  second += ' <span style="font-size:0.66rem;color:#7c6ba8;">· NO SENSOR</span>';
  return `<div style="font-weight:bold;color:${WHITE};">${first}</div><div style="color:${MUTED};">${second}</div>`;
}

export interface MonitorMode {
  apply(on: boolean): void;
  isOn(): boolean;
  toggle(): Promise<void>;
  exit(): Promise<void>;
}

/** Builds the hidden control bar and wires the Monitor button, the host's resize event and Escape. */
export function setupMonitorMode(deps: MonitorDeps, monitorButton: HTMLElement | null): MonitorMode {
  const doc = deps.document;
  const { store, streamService: svc } = deps;
  const log = deps.console ?? console;
  const storage = (): ReturnType<MonitorDeps['storage']> => {
    try {
      return deps.storage();
    } catch (err) {
      warnOnce('monitor-mode.storage', 'Monitor mode: local storage is refused, the bar position is not remembered', err);
      return null;
    }
  };
  try {
    storage()?.removeItem(OLD_BAR_POS_KEY);
  } catch (err) {
    // Nothing to forget.
    warnOnce('monitor-mode.old-place', 'Monitor mode: the old bar position could not be removed from storage', err);
  }

  const bar = doc.createElement('div');
  bar.id = 'fs-control-bar';
  // Laid over the map from outside it: the boats' pop-ups keep clear of it.
  bar.setAttribute(OVER_MAP_BAR_ATTR, '');
  const BAR_BASE =
    `position:absolute;z-index:2000;display:none;flex-direction:column;padding:10px 14px;color:${LIGHT_TEXT};` +
    'background:var(--over-map-bg);backdrop-filter:blur(8px);-webkit-backdrop-filter:blur(8px);' +
    'border:1px solid rgba(255,255,255,0.15);border-radius:14px;box-shadow:0 10px 30px rgba(0,0,0,0.45);' +
    'min-width:min(900px, 90vw);width:max-content;max-width:calc(100vw - 40px);box-sizing:border-box;';
  const atBottomCentre = (): void => {
    bar.style.cssText = BAR_BASE + `left:50%;bottom:20px;transform:translateX(-50%);display:${on ? 'flex' : 'none'};`;
  };
  let on = false;
  atBottomCentre();
  bar.innerHTML = BAR_HTML;
  doc.body.appendChild(bar);
  const $ = <T extends HTMLElement = HTMLElement>(id: string): T => bar.querySelector<T>(`#${id}`)!;
  const slider = $<HTMLInputElement>('fs-slider');
  const tip = $('fs-ms-tip');
  let holding = false;
  let minimised = false;
  // The track's played part follows the value (the page draws the track).
  const paintTrack = (): void => slider.style.setProperty('--fill', `${Number(slider.value) / 10}%`);

  const gun = (): number | null => (store.get('raceInfo') as RaceInfo | undefined)?.gunTs ?? null;
  const playhead = (): number | null => displayPlayhead(svc.currentTs, (store.get('raceInfo') as RaceInfo | undefined)?.currentTs);
  const range = (): TimeRange | undefined => store.get('timeRange') as TimeRange | undefined;

  // ---- Position.
  const restorePos = (): void => {
    let text: string | null = null;
    try {
      text = storage()?.getItem(BAR_POS_KEY) ?? null;
    } catch (err) {
      warnOnce('monitor-mode.read-place', 'Monitor mode: the saved bar position could not be read', err);
      return;
    }
    const place = restoredBarPlace(text, bar.offsetWidth, deps.window.innerWidth, deps.window.innerHeight);
    if (!place) return;
    bar.style.transform = 'none';
    bar.style.bottom = 'auto';
    bar.style.left = `${place.left}px`;
    bar.style.top = `${place.top}px`;
  };
  const resetBar = (): void => {
    try {
      storage()?.removeItem(BAR_POS_KEY);
    } catch (err) {
      // The bar still goes back.
      warnOnce('monitor-mode.reset-place', 'Monitor mode: the saved bar position could not be removed', err);
    }
    atBottomCentre();
    clearOfCorner();
  };
  // At its default spot the bar is centred, moved left as far as needed to stay clear of the map's controls in the
  // bottom-right corner (zoom, compass, scale, credits), which a wide bar reaches on a narrow window. A bar the
  // user placed stays where it is.
  function clearOfCorner(): void {
    if (!on || bar.style.bottom === 'auto') return;
    const corner = Array.from(doc.querySelectorAll('.maplibregl-ctrl-bottom-right > *'), (e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
    if (!corner.length) return;
    const cornerLeft = Math.min(...corner.map((r) => r.left));
    const half = deps.window.innerWidth / 2;
    const width = bar.offsetWidth;
    const shift = clamp(half + width / 2 - (cornerLeft - CORNER_GAP), 0, Math.max(0, half - width / 2 - LEFT_EDGE));
    bar.style.transform = shift > 0 ? `translateX(calc(-50% - ${Math.round(shift)}px))` : 'translateX(-50%)';
  }
  deps.global.__fsRestorePos = restorePos;
  deps.global.__fsResetBar = resetBar;
  makeDraggable($('fs-drag'), bar, {
    bounds: () => doc.body,
    onEnd: (p) => {
      try {
        storage()?.setItem(BAR_POS_KEY, JSON.stringify(p));
      } catch (err) {
        // The place lasts for this page only.
        warnOnce('monitor-mode.write-place', 'Monitor mode: the bar position could not be saved, it lasts for this page only', err);
      }
    },
  });

  // ---- Read-outs.
  const refreshWind = (): void => {
    const box = $('fs-wind');
    const html = windBoxHtml(store.get('derivedWind') as DerivedWind | null | undefined, gun(), playhead());
    if (html === null) {
      box.style.display = 'none';
      return;
    }
    box.innerHTML = html;
    box.style.display = minimised ? 'none' : '';
  };
  const dateFormat = new Intl.DateTimeFormat(undefined, {
    weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false,
  });
  const refreshBar = (): void => {
    if (!on) return;
    refreshWind();
    const p = playhead();
    if (p !== null && p > EPOCH_FLOOR_MS) {
      $('fs-date').textContent = dateFormat.format(new Date(p));
      const g = gun();
      if (g) $('fs-timer').textContent = timerText(p, g);
    }
    $('fs-play').textContent = store.get('isPlaying') === true ? '⏸' : '▶';
    const speed = $<HTMLSelectElement>('fs-speed');
    if (typeof svc.playbackSpeed === 'number' && speed.value !== String(svc.playbackSpeed)) speed.value = String(svc.playbackSpeed);
    const r = range();
    if (!holding && r && typeof r.min === 'number' && typeof r.max === 'number' && r.max > r.min && p !== null && p > EPOCH_FLOOR_MS) {
      slider.value = String(clamp(Math.round(((p - r.min) / (r.max - r.min)) * 1000), 0, 1000));
      paintTrack();
    }
  };
  const refreshInfo = (): void => {
    const races = (store.get('races') as unknown[] | undefined) ?? [];
    const idx = (store.get('activeRaceIndex') as number | undefined) ?? 0;
    const reg = (store.get('regattaInfo') as { class?: unknown; division?: unknown; venue?: unknown } | undefined) ?? {};
    const cls = reg.class || reg.division;
    const second = [cls, reg.venue].filter((v) => v !== undefined && v !== null && v !== '').map(escapeHtml).join(' · ');
    $('fs-info').innerHTML =
      `<div style="font-weight:bold;color:${WHITE};">${races.length ? `Race ${idx + 1} of ${races.length}` : ''}</div>` +
      `<div style="color:${MUTED};">${second}</div>`;
  };
  let tipTimer: unknown = null;
  const refreshMilestones = (): void => {
    const layer = $('fs-milestones');
    const list = store.get('raceMilestones') as RaceMilestone[] | null | undefined;
    const r = range();
    layer.innerHTML = '';
    if (!Array.isArray(list) || !list.length || !r || !(r.max - r.min > 0)) return;
    list.forEach((m, i) => {
      const pct = clamp(((m.ts - r.min) / (r.max - r.min)) * 100, 0, 100);
      const el = doc.createElement('div');
      el.className = 'fs-ms';
      el.textContent = String(i + 1);
      el.dataset.ts = String(m.ts);
      el.dataset.name = escapeHtml(m.name);
      el.dataset.pct = String(pct);
      el.style.cssText =
        `position:absolute;left:${thumbLeft(pct)};top:-2px;transform:translate(-50%,-100%);background:${DANGER_STRONG};border:2px solid ${WHITE};` +
        `color:${WHITE};font-size:0.62rem;font-weight:bold;min-width:16px;height:16px;line-height:16px;text-align:center;cursor:pointer;`;
      const showTip = (): void => {
        tip.textContent = m.name;
        tip.style.left = thumbLeft(pct);
        tip.style.transform = edgeAnchor(`${pct}%`);
        tip.style.display = '';
      };
      el.addEventListener('mouseenter', showTip);
      el.addEventListener('mouseleave', () => (tip.style.display = 'none'));
      el.addEventListener('click', () => {
        showTip();
        const mine = {};
        tipTimer = mine;
        deps.setTimeout(() => {
          if (tipTimer === mine) tip.style.display = 'none';
        }, MILESTONE_TIP_MS);
        if (m.ts) attempt(() => svc.seek(m.ts));
      });
      layer.appendChild(el);
    });
  };

  // ---- Session trim.
  const current = (): SessionWindow | null => (store.get('sessionWindow') as SessionWindow | null | undefined) ?? null;
  const stored = (): SessionWindow | null => {
    try {
      return svc.loadSessionWindow();
    } catch (err) {
      warnOnce('monitor-mode.stored-window', 'Monitor mode: the saved session window could not be read and is taken as absent', err);
      return null;
    }
  };
  const refreshTrim = (): void => {
    const s = stored();
    const c = current();
    const dirty = windowDirty(s, c);
    $('fs-session-actions').style.display = dirty && !minimised ? 'inline-flex' : 'none';
    $('fs-session-unsave').style.display = s && !minimised ? '' : 'none';
    $('fs-session-len').textContent = windowLengthText(c, dirty);
  };
  const applyWindow = async (w: SessionWindow | null): Promise<void> => {
    store.set('sessionWindow', w);
    try {
      await svc.recalculateCourse();
    } catch (err) {
      // The bar stays usable; the build tells its own failure.
      warnOnce('monitor-mode.rebuild', 'Monitor mode: rebuilding the race for the trimmed session failed', err);
    }
    refreshTrim();
  };
  const attempt = (fn: () => void): void => {
    try {
      fn();
    } catch (err) {
      // A failing seek or speed change leaves the bar as it is.
      warnOnce('monitor-mode.control', 'Monitor mode: a bar control failed and the bar is left as it is', err);
    }
  };

  // ---- Mode.
  const resizeLater = (): void => {
    deps.setTimeout(() => attempt(deps.resizeMap), MAP_RESIZE_DELAY_MS);
  };
  const handle = (name: string): { show?: () => void; hide?: () => void; toggle?: () => void } | null =>
    (deps.global[name] as { show?: () => void; hide?: () => void; toggle?: () => void } | undefined) ?? null;
  // The map's credit line, open until the map is first dragged, would run under the bar's slider: it folds to its
  // (i) button, which opens it again.
  const foldAttribution = (): void => {
    for (const el of doc.querySelectorAll('.maplibregl-ctrl-attrib.maplibregl-compact-show')) el.classList.remove('maplibregl-compact-show');
  };
  const apply = (value: boolean): void => {
    on = value;
    doc.body.classList.toggle('map-expanded', on);
    bar.style.display = on ? 'flex' : 'none';
    if (on) {
      foldAttribution();
      restorePos();
      refreshBar();
      refreshMilestones();
      refreshInfo();
      refreshWind();
      clearOfCorner();
    }
    attempt(() => (on ? handle('__fsLeaderboard')?.show?.() : handle('__fsLeaderboard')?.hide?.()));
    if (!on) attempt(() => handle('__fsStartPanel')?.hide?.());
    resizeLater();
  };

  const hostFullscreen = async (): Promise<boolean | null> => {
    try {
      const h = deps.host();
      return h ? await h.isFullscreen() : null;
    } catch (err) {
      warnOnce('monitor-mode.is-fullscreen', 'Monitor mode: the host could not say whether it is full screen', err);
      return null;
    }
  };
  const toggle = async (): Promise<void> => {
    if (!doc.getElementById('map-container')) return;
    const now = (await hostFullscreen()) ?? on;
    const next = !now;
    try {
      const h = deps.host();
      if (!h) throw new Error('not running inside the host');
      await h.setFullscreen(next);
    } catch (err) {
      log.warn('Native fullscreen unavailable', err);
    }
    apply(next);
  };
  const exit = async (): Promise<void> => {
    try {
      await deps.host()?.setFullscreen(false);
    } catch (err) {
      // Leaving full screen may fail; the mode ends all the same.
      warnOnce('monitor-mode.leave-fullscreen', 'Monitor mode: the host could not leave full screen', err);
    }
    try {
      if (doc.fullscreenElement) await doc.exitFullscreen();
    } catch (err) {
      // Not in the page's own full screen.
      warnOnce('monitor-mode.exit-fullscreen', 'Monitor mode: the page could not leave its own full screen', err);
    }
    apply(false);
  };

  // ---- Wiring.
  monitorButton?.addEventListener('click', () => void toggle());
  try {
    const h = deps.host();
    void h
      ?.onResized(() => {
        void hostFullscreen().then((fs) => {
          if (fs !== null && fs !== on) apply(fs);
        });
      })
      .catch((err: unknown) => warnOnce('monitor-mode.resized', 'Monitor mode: the host sends no resize events', err));
  } catch (err) {
    // No resize events: the mode turns on and off only by the page's controls.
    warnOnce('monitor-mode.resized', 'Monitor mode: the host sends no resize events', err);
  }
  deps.window.addEventListener('keydown', (e: KeyboardEvent) => {
    if (e.key === 'Escape' && on) void exit();
  });
  // The bar's width follows its read-outs and the window's size.
  deps.window.addEventListener('resize', clearOfCorner);
  const Observer = (deps.window as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
  if (Observer) new Observer(clearOfCorner).observe(bar);

  $('fs-back5').addEventListener('click', () => {
    if (svc.currentTs) attempt(() => svc.seek(svc.currentTs - SEEK_STEP_MS));
  });
  $('fs-fwd5').addEventListener('click', () => {
    if (svc.currentTs) attempt(() => svc.seek(svc.currentTs + SEEK_STEP_MS));
  });
  $('fs-play').addEventListener('click', () => attempt(() => (svc.isPlaying ? svc.stop() : svc.startPlayback(false))));
  $<HTMLSelectElement>('fs-speed').addEventListener('change', (e) =>
    attempt(() => svc.setSpeed(parseInt((e.target as HTMLSelectElement).value, 10))),
  );
  $('fs-start').addEventListener('click', () => attempt(() => handle('__fsStartPanel')?.toggle?.()));
  $('fs-exit').addEventListener('click', () => void exit());

  const scrub = (): void => {
    holding = true;
    paintTrack();
    const r = range();
    if (!r || typeof r.min !== 'number' || typeof r.max !== 'number') return;
    const ts = Math.round(r.min + ((r.max - r.min) * Number(slider.value)) / 1000);
    if (ts) attempt(() => svc.seek(ts));
  };
  slider.addEventListener('input', scrub);
  const release = (): void => {
    holding = false;
  };
  slider.addEventListener('change', release);
  slider.addEventListener('mouseup', release);
  slider.addEventListener('touchend', release);

  $('fs-session-start').addEventListener('click', () => {
    const p = svc.currentTs;
    // Without a race on screen there is no playhead to trim at.
    if (!(p > EPOCH_FLOOR_MS)) return;
    const end = current()?.stop || svc.maxTs || p + DEFAULT_WINDOW_MS;
    if (p < end) void applyWindow({ start: p, stop: end });
  });
  $('fs-session-stop').addEventListener('click', () => {
    const p = svc.currentTs;
    if (!(p > EPOCH_FLOOR_MS)) return;
    const start = current()?.start || 0;
    if (p > start) void applyWindow({ start, stop: p });
  });
  $('fs-session-save').addEventListener('click', () => {
    const c = current();
    if (!c) return;
    try {
      svc.saveSessionWindow(c);
    } catch (err) {
      // Not stored; the controls say so.
      warnOnce('monitor-mode.save-window', 'Monitor mode: the session window could not be saved', err);
    }
    refreshTrim();
  });
  $('fs-session-cancel').addEventListener('click', () => void applyWindow(stored()));
  $('fs-session-unsave').addEventListener('click', () => {
    try {
      svc.saveSessionWindow(null);
    } catch (err) {
      // Still applied below.
      warnOnce('monitor-mode.unsave-window', 'Monitor mode: the saved session window could not be removed', err);
    }
    void applyWindow(null);
  });

  const minButton = $('fs-min');
  const KEEP = new Set(['fs-drag', 'fs-info', 'fs-min', 'fs-exit']);
  minButton.addEventListener('click', () => {
    minimised = !minimised;
    minButton.textContent = minimised ? '▸' : '▾';
    bar.querySelector<HTMLElement>('.fs-row2')!.style.display = minimised ? 'none' : '';
    for (const child of [...bar.querySelector('.fs-row')!.children] as HTMLElement[]) {
      if (KEEP.has(child.id) || child.classList.contains('fs-clock')) continue;
      if (child.id === 'fs-wind' || child.id === 'fs-session-actions' || child.id === 'fs-session-unsave') continue;
      child.style.display = minimised ? 'none' : '';
    }
    bar.style.minWidth = minimised ? '0' : 'min(900px, 90vw)';
    refreshWind();
    refreshTrim();
  });

  for (const key of ['fleet', 'raceInfo', 'isPlaying', 'playbackSpeed']) store.subscribe(key, refreshBar);
  for (const key of ['raceMilestones', 'timeRange']) store.subscribe(key, refreshMilestones);
  for (const key of ['regattaInfo', 'races', 'activeRaceIndex']) store.subscribe(key, refreshInfo);
  for (const key of ['derivedWind', 'activeRaceIndex']) store.subscribe(key, refreshWind);
  store.subscribe('sessionWindow', refreshTrim);
  refreshTrim();
  restorePos();

  return { apply, isOn: () => on, toggle, exit };
}
