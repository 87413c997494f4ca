// The floating wind dial: a small compass over the page with the derived wind direction at the playhead as a
// needle, the shift against the race mean, what the wind does in the next five minutes and a speed badge. It reads
// only the derived wind and the playhead; the user switches it on from the header and may drag it anywhere.
import { isNum } from '../core/numbers';
import { RenderThrottle, pageTimers, type ThrottleTimers } from '../ui/render-throttle';
import type { WindSample } from '../core/wind-records';
import { angleDiff } from './wind-derivation';
import { nearestWindStep } from './wind-steps';
import { warnOnce } from '../core/log';
import { CAUTION, FAINT, LIGHT_TEXT, MUTED, SOFT_TEXT } from '../ui/palette';

export const WIND_ARROW_ON_KEY = 'qel_windarrow_on_v1';
export const WIND_ARROW_POS_KEY = 'qel_windarrow_pos_v1';
/** How far ahead the dial looks (s). */
export const LOOK_AHEAD_SEC = 300;
/** The dial redraws for the playhead at most this often (ms). */
export const DIAL_REDRAW_MS = 1000;
export const DIAL_WIDTH_PX = 210;
const DEFAULT_RIGHT_PX = 24;
/** Below the map's view buttons (Blue, 3D, Leader) even when the header wraps onto a second row. */
const DEFAULT_TOP_PX = 180;
/** Every third tick carries its number: at the dial's size, numbers every 10 degrees run into each other. */
const LABEL_STEP_DEG = 30;
/** Until the dial has been laid out, its height is taken as this (px) for keeping it inside the viewport. */
const DIAL_HEIGHT_GUESS_PX = 330;
/** A playhead below this (ms since the epoch) is not a real time yet. */
const REAL_TIME_MS = 1e11;

export const BUTTON_TOOLTIP =
  'Show or hide the floating wind arrow. Direction is derived from the fleet’s own tacks — there is no wind sensor.';

// ---------------------------------------------------------------------------------------------------------------
// What the dial shows, apart from the DOM.

interface DialWind {
  ok?: boolean;
  twd?: number | null;
  series?: WindSample[];
}

export interface DialView {
  /** No step near the playhead: the needle fades where it last pointed. */
  stale: boolean;
  direction: number | null;
  twdText: string;
  shift: { text: string; color: string } | null;
  staleText: string | null;
  ahead: { direction: number; text: string; deltaText: string } | null;
  steadyText: string | null;
  badge: string;
  badgeTitle: string;
}

const signed = (v: number): string => `${v > 0 ? '+' : ''}${Math.round(v)}°`;
const LOOK_AHEAD_MIN = Math.round(LOOK_AHEAD_SEC / 60);

/** The dial's texts at `tSec` seconds from the gun. */
export function dialView(dw: DialWind, tSec: number): DialView {
  const step = nearestWindStep(dw.series, tSec);
  if (!step) {
    return {
      stale: true, direction: null, twdText: '—', shift: null, staleText: 'no tacks near this time', ahead: null,
      steadyText: null, badge: 'DERIVED', badgeTitle: 'Direction derived from the fleet’s tacks. No wind sensor.',
    };
  }
  const dir = step.twdTacks!;
  let shift: DialView['shift'] = null;
  if (isNum(dw.twd)) {
    const c = angleDiff(dir, dw.twd);
    const arrow = c > 0.5 ? '▲' : c < -0.5 ? '▼' : '·';
    const word = c > 0.5 ? 'veered' : c < -0.5 ? 'backed' : 'steady';
    shift = { text: `${arrow} ${signed(c)} ${word}`, color: Math.abs(c) >= 5 ? CAUTION : MUTED };
  }
  let ahead: DialView['ahead'] = null;
  let steadyText: string | null = null;
  const next = nearestWindStep(dw.series, tSec + LOOK_AHEAD_SEC);
  if (next) {
    const x = angleDiff(next.twdTacks!, dir);
    if (Math.abs(x) >= 2) {
      ahead = {
        direction: next.twdTacks!,
        text: `${Math.round(next.twdTacks!)}°`,
        deltaText: `${signed(x)} ${x > 0 ? 'right' : 'left'}`,
      };
    } else {
      steadyText = `steady for the next ${LOOK_AHEAD_MIN} min`;
    }
  }
  let badge = 'DERIVED';
  let badgeTitle = 'Direction derived from the fleet’s tacks. No wind sensor.';
  if (isNum(step.twsKn)) {
    const trusted = step.twsTrusted !== false;
    badge = `${trusted ? '' : '~'}${Math.round(step.twsKn)} kn`;
    badgeTitle = trusted
      ? 'Wind speed via the class polar, ±2 kn'
      : `Wind speed not cross-checked here: ${step.twsWhy || 'the two routes disagree'}`;
  }
  return {
    stale: false, direction: dir, twdText: `${Math.round(dir)}°`, shift, staleText: null, ahead, steadyText, badge, badgeTitle,
  };
}

/** A point of the drawing at direction `deg` and radius `r`, true north up, 1 decimal. */
export function dialPoint(deg: number, r: number): [string, string] {
  const a = (deg * Math.PI) / 180;
  return [(120 + Math.sin(a) * r).toFixed(1), (120 - Math.cos(a) * r).toFixed(1)];
}

/** A position kept inside the viewport. */
export function clampPosition(left: number, top: number, width: number, height: number, viewW: number, viewH: number): { left: number; top: number } {
  return {
    left: Math.max(0, Math.min(left, viewW - width)),
    top: Math.max(0, Math.min(top, viewH - height)),
  };
}

// ---------------------------------------------------------------------------------------------------------------
// Markup.

function roseMarkup(): string {
  let out = '';
  for (let d = 0; d < 360; d += 10) {
    const cardinal = d % 90 === 0;
    const [x1, y1] = dialPoint(d, cardinal ? 91 : 96);
    const [x2, y2] = dialPoint(d, 104);
    const [tx, ty] = dialPoint(d, 80);
    out += `<line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}" stroke="${cardinal ? LIGHT_TEXT : FAINT}" stroke-width="${cardinal ? 1.6 : 1}"/>`;
    if (d % LABEL_STEP_DEG !== 0) continue;
    out +=
      `<text x="${tx}" y="${ty}" text-anchor="middle" dominant-baseline="central" fill="${cardinal ? LIGHT_TEXT : SOFT_TEXT}" ` +
      `font-size="${cardinal ? 13 : 11.5}"${cardinal ? ' font-weight="700"' : ''}>${d}</text>`;
  }
  return out;
}

function dialMarkup(): string {
  const [nx, ny] = dialPoint(0, 74);
  const [ax, ay] = dialPoint(0, 64);
  return (
    '<div style="display: flex; align-items: center; gap: 6px; padding: 6px 8px 0;">' +
    '<span id="wa-drag" title="Drag to move" style="cursor: move; color: #a78bfa; user-select: none; font-size: 14px;">⠿</span>' +
    '<span style="font-size: 11px; font-weight: 700; letter-spacing: 1px; color: #c4b5fd;">WIND</span>' +
    '<span id="wa-badge" style="margin-left: auto; font-size: 10px; font-weight: 700; padding: 1px 6px; border-radius: 999px; ' +
    'border: 1px solid rgba(139, 92, 246, 0.6); color: #ddd6fe;">DERIVED</span>' +
    '<span id="wa-close" title="Hide the wind arrow" style="cursor: pointer; color: #94a3b8; font-size: 13px; padding: 0 2px;">✕</span></div>' +
    '<svg id="wa-svg" viewBox="0 0 240 240" width="194" height="194" style="display: block; margin: 0 auto;">' +
    '<circle cx="120" cy="120" r="104" fill="rgba(15, 23, 42, 0.55)" stroke="rgba(139, 92, 246, 0.7)" stroke-width="1.5"/>' +
    `<g id="wa-rose">${roseMarkup()}</g>` +
    '<g id="wa-ahead" style="display: none; opacity: 0.45;">' +
    `<line id="wa-ahead-line" x1="120" y1="120" x2="${ax}" y2="${ay}" stroke="#c4b5fd" stroke-width="4" stroke-dasharray="6 5" stroke-linecap="round"/>` +
    `<circle id="wa-ahead-tip" cx="${ax}" cy="${ay}" r="5" fill="#c4b5fd"/></g>` +
    `<line id="wa-now-line" x1="120" y1="120" x2="${nx}" y2="${ny}" stroke="#a78bfa" stroke-width="6" stroke-linecap="round"/>` +
    `<circle id="wa-now-tip" cx="${nx}" cy="${ny}" r="6" fill="#ede9fe"/>` +
    '<circle cx="120" cy="120" r="7" fill="#1e1b4b" stroke="#a78bfa" stroke-width="2"/></svg>' +
    '<div style="text-align: center; padding: 0 8px 8px;">' +
    '<div id="wa-twd" style="font-size: 22px; font-weight: 800; color: #f5f3ff;">—</div>' +
    '<div id="wa-shift" style="font-size: 12px; min-height: 15px;"></div>' +
    '<div id="wa-ahead-txt" style="font-size: 11px; color: #cbd5e1; min-height: 14px;"></div></div>'
  );
}

const DIAL_STYLE =
  `position: fixed; width: ${DIAL_WIDTH_PX}px; right: ${DEFAULT_RIGHT_PX}px; top: ${DEFAULT_TOP_PX}px; ` +
  'z-index: var(--z-wind-dial, 2500); display: none; background: var(--over-map-bg); border: 1px solid rgba(139, 92, 246, 0.75); ' +
  'border-radius: 14px; box-shadow: 0 8px 24px rgba(0, 0, 0, 0.45); color: #e2e8f0; font-family: inherit; backdrop-filter: blur(4px);';

const BUTTON_ON =
  'padding: 7px 12px; border-radius: 6px; cursor: pointer; font-weight: bold; white-space: nowrap; transition: all 0.2s; ' +
  'border: 1px solid rgba(139, 92, 246, 0.6); background: rgba(139, 92, 246, 0.25); color: #c4b5fd; opacity: 1;';
const BUTTON_OFF =
  'padding: 7px 12px; border-radius: 6px; cursor: pointer; font-weight: bold; white-space: nowrap; transition: all 0.2s; ' +
  'border: 1px solid rgba(139, 92, 246, 0.35); background: rgba(139, 92, 246, 0.06); color: #c4b5fd; opacity: 0.8;';

// ---------------------------------------------------------------------------------------------------------------
// The installer.

interface DialStore {
  get(key: 'derivedWind'): unknown;
  get(key: 'raceInfo'): { gunTs: number | null; currentTs: number | null } | undefined;
  subscribe(key: 'derivedWind' | 'activeRaceIndex' | 'raceInfo', cb: () => void): unknown;
}

export interface WindArrowDeps {
  store: DialStore;
  /** The playback service; its `currentTs` is the playhead. */
  streamService?: { currentTs: number } | null;
  document?: Document;
  window?: Window;
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  timers?: ThrottleTimers;
}

export interface WindArrow {
  show(): void;
  hide(): void;
  render(): void;
}

/** Builds the dial and its header button once; a second call finds the dial and does nothing. */
export function installWindArrow(deps: WindArrowDeps): WindArrow | undefined {
  const doc = deps.document ?? document;
  const win = (deps.window ?? doc.defaultView ?? window) as Window & { __windArrowReset?: () => void };
  if (doc.getElementById('wind-arrow-dial')) return undefined;
  const storage = deps.storage === undefined ? win.localStorage : deps.storage;
  const read = (key: string): string | null => {
    try {
      return storage?.getItem(key) ?? null;
    } catch (err) {
      warnOnce(`wind-dial.read:${key}`, `Wind dial: ${key} could not be read from storage`, err);
      return null;
    }
  };
  const write = (key: string, value: string | null): void => {
    try {
      if (value === null) storage?.removeItem(key);
      else storage?.setItem(key, value);
    } catch (err) {
      // The dial works without remembering.
      warnOnce(`wind-dial.write:${key}`, `Wind dial: ${key} could not be saved`, err);
    }
  };

  const dial = doc.createElement('div');
  dial.id = 'wind-arrow-dial';
  dial.style.cssText = DIAL_STYLE;
  dial.innerHTML = dialMarkup();
  doc.body.appendChild(dial);
  const $ = <T extends Element>(id: string) => dial.querySelector(`#${id}`) as T;
  const badge = $<HTMLElement>('wa-badge');
  const twdEl = $<HTMLElement>('wa-twd');
  const shiftEl = $<HTMLElement>('wa-shift');
  const aheadTxt = $<HTMLElement>('wa-ahead-txt');
  const aheadGroup = $<SVGGElement>('wa-ahead');
  const nowLine = $<SVGLineElement>('wa-now-line');
  const nowTip = $<SVGCircleElement>('wa-now-tip');
  const aheadLine = $<SVGLineElement>('wa-ahead-line');
  const aheadTip = $<SVGCircleElement>('wa-ahead-tip');

  const button = doc.createElement('button');
  button.id = 'wind-arrow-btn';
  button.type = 'button';
  button.title = BUTTON_TOOLTIP;
  button.textContent = '🧭 Wind';
  const monitor = doc.getElementById('dual-monitor-btn');
  const actions = doc.querySelector('.header-actions');
  if (monitor?.parentNode) monitor.parentNode.insertBefore(button, monitor.nextSibling);
  else if (actions) actions.appendChild(button);
  else doc.body.appendChild(button);

  let on = read(WIND_ARROW_ON_KEY) === 'on';
  const styleButton = (): void => {
    button.style.cssText = on ? BUTTON_ON : BUTTON_OFF;
  };

  // Placement: right-anchored by default, left/top once placed by the user.
  const viewport = () => ({ w: win.innerWidth, h: win.innerHeight });
  const size = () => ({ w: dial.offsetWidth || DIAL_WIDTH_PX, h: dial.offsetHeight || DIAL_HEIGHT_GUESS_PX });
  const place = (left: number, top: number): { left: number; top: number } => {
    const v = viewport();
    const s = size();
    const p = clampPosition(left, top, s.w, s.h, v.w, v.h);
    dial.style.right = 'auto';
    dial.style.left = `${p.left}px`;
    dial.style.top = `${p.top}px`;
    return p;
  };
  const placed = (): boolean => dial.style.left !== '' && dial.style.left !== 'auto';
  const reclamp = (): void => {
    if (placed()) place(parseFloat(dial.style.left), parseFloat(dial.style.top));
  };
  try {
    const stored = JSON.parse(read(WIND_ARROW_POS_KEY) ?? 'null') as { left?: unknown; top?: unknown } | null;
    if (stored && isNum(stored.left) && isNum(stored.top)) place(stored.left, stored.top);
  } catch (err) {
    // A position that is not JSON is ignored.
    warnOnce('wind-dial.position', 'Wind dial: the saved arrow position is not JSON and is ignored', err);
  }
  win.addEventListener('resize', reclamp);
  win.__windArrowReset = () => {
    write(WIND_ARROW_POS_KEY, null);
    dial.style.left = '';
    dial.style.right = `${DEFAULT_RIGHT_PX}px`;
    dial.style.top = `${DEFAULT_TOP_PX}px`;
  };

  const handle = $<HTMLElement>('wa-drag');
  handle.addEventListener('mousedown', (down: MouseEvent) => {
    down.preventDefault();
    const box = dial.getBoundingClientRect();
    const dx = down.clientX - box.left;
    const dy = down.clientY - box.top;
    place(box.left, box.top);
    const move = (e: MouseEvent): void => void place(e.clientX - dx, e.clientY - dy);
    const up = (e: MouseEvent): void => {
      win.removeEventListener('mousemove', move);
      win.removeEventListener('mouseup', up);
      const p = place(e.clientX - dx, e.clientY - dy);
      write(WIND_ARROW_POS_KEY, JSON.stringify({ left: p.left, top: p.top }));
    };
    win.addEventListener('mousemove', move);
    win.addEventListener('mouseup', up);
  });

  let lastDir = 0;
  const point = (line: SVGLineElement, tip: SVGCircleElement, deg: number, r: number): void => {
    const [x, y] = dialPoint(deg, r);
    line.setAttribute('x2', x);
    line.setAttribute('y2', y);
    tip.setAttribute('cx', x);
    tip.setAttribute('cy', y);
  };

  const render = (): void => {
    const dw = deps.store.get('derivedWind') as DialWind | null | undefined;
    const info = deps.store.get('raceInfo');
    const gun = info?.gunTs;
    const svcTs = deps.streamService?.currentTs;
    const playhead = isNum(svcTs) && svcTs > REAL_TIME_MS ? svcTs : info?.currentTs;
    if (!on || !dw || dw.ok !== true || !gun || !playhead) {
      dial.style.display = 'none';
      return;
    }
    const wasHidden = dial.style.display === 'none';
    dial.style.display = 'block';
    if (wasHidden) reclamp();
    const view = dialView(dw, (playhead - gun) / 1000);
    twdEl.textContent = view.twdText;
    badge.textContent = view.badge;
    badge.title = view.badgeTitle;
    if (view.stale) {
      nowLine.style.opacity = '0.25';
      nowTip.style.opacity = '0.25';
      point(nowLine, nowTip, lastDir, 74);
      shiftEl.textContent = view.staleText;
      shiftEl.style.color = MUTED;
    } else {
      lastDir = view.direction!;
      nowLine.style.opacity = '1';
      nowTip.style.opacity = '1';
      point(nowLine, nowTip, lastDir, 74);
      shiftEl.textContent = '';
      if (view.shift) {
        const main = doc.createElement('span');
        main.style.color = view.shift.color;
        main.textContent = view.shift.text;
        const tail = doc.createElement('span');
        tail.style.color = FAINT;
        tail.textContent = ' vs mean';
        shiftEl.append(main, tail);
      }
    }
    aheadTxt.textContent = '';
    aheadTxt.style.color = SOFT_TEXT;
    if (view.ahead) {
      aheadGroup.style.display = '';
      point(aheadLine, aheadTip, view.ahead.direction, 64);
      const em = doc.createElement('b');
      em.style.color = '#c4b5fd';
      em.textContent = view.ahead.text;
      aheadTxt.append(`in ${LOOK_AHEAD_MIN} min: `, em, ` (${view.ahead.deltaText})`);
    } else {
      aheadGroup.style.display = 'none';
      if (view.steadyText) {
        aheadTxt.style.color = MUTED;
        aheadTxt.textContent = view.steadyText;
      }
    }
  };

  const setOn = (value: boolean): void => {
    on = value;
    write(WIND_ARROW_ON_KEY, on ? 'on' : 'off');
    styleButton();
    render();
  };
  button.addEventListener('click', () => setOn(!on));
  $<HTMLElement>('wa-close').addEventListener('click', () => setOn(false));

  // The playhead redraws at most once a second; the last one is kept, so a dial paused after a seek is not stale.
  const throttle = new RenderThrottle(DIAL_REDRAW_MS, render, deps.timers ?? pageTimers);
  deps.store.subscribe('derivedWind', render);
  deps.store.subscribe('activeRaceIndex', render);
  deps.store.subscribe('raceInfo', () => throttle.request());
  styleButton();
  render();
  return { show: () => setOn(true), hide: () => setOn(false), render };
}
