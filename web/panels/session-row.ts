// The live panel's session row: cut the race's analysis to a window of time, keep that window across reloads, and
// mark the starts of several races inside one long recording. The window and the starts belong to the playback
// service; every change that alters the analysis ends with its course recalculation.
import { warnOnce } from '../core/log';
import type { SessionWindow } from '../core/race-records';
import type { StateStore } from '../core/state-store';
import { GO_TEXT, STOP_TEXT } from '../ui/palette';

/** Set start without a known stop takes a window this long (ms). */
export const DEFAULT_SESSION_LENGTH_MS = 600000;

export const START_AFTER_STOP_ALERT = 'Session start must be before stop.';
export const STOP_BEFORE_START_ALERT = 'Session stop must be after start.';

/** What the row asks of the playback service. */
export interface SessionService {
  currentTs: number;
  maxTs: number;
  boatTracks: object;
  loadSessionWindow(): SessionWindow | null;
  saveSessionWindow(window: SessionWindow | null): void;
  addRaceStart(ts: number): unknown;
  clearRaceStarts(): void;
  loadRaceStarts(): readonly number[];
  recalculateCourse(): Promise<void>;
}

type Win = SessionWindow | null | undefined;

/** A race is on screen: its tracks are built and the playhead is a time of day, not the 0 of an empty page. */
export function raceOnScreen(svc: { currentTs: number; boatTracks?: object | null } | null | undefined): boolean {
  if (!svc || !(svc.currentTs > 0) || !svc.boatTracks) return false;
  for (const _ in svc.boatTracks) return true;
  return false;
}

/** The edited window differs from the stored one. */
export function sessionUnsaved(edited: Win, stored: Win): boolean {
  if (!edited && !stored) return false;
  if (!edited || !stored) return true;
  return edited.start !== stored.start || edited.stop !== stored.stop;
}

/** The window's length as m:ss (" *" when unsaved); empty without a window whose ends are both set. */
export function sessionReadout(edited: Win, unsaved: boolean): string {
  if (!edited || !edited.start || !edited.stop || !(edited.start < edited.stop)) return '';
  const d = Math.round((edited.stop - edited.start) / 1000);
  return `${Math.floor(d / 60)}:${String(d % 60).padStart(2, '0')}${unsaved ? ' *' : ''}`;
}

/** "n race" or "n races"; empty for none. */
export function raceCountText(n: number): string {
  return n === 0 ? '' : `${n} race${n > 1 ? 's' : ''}`;
}

/** The window Set start makes at the playhead, or the alert that refuses it. */
export function windowFromStart(playhead: number, edited: Win, maxTs: number | null | undefined): SessionWindow | string {
  const start = playhead;
  const stop = edited?.stop || maxTs || start + DEFAULT_SESSION_LENGTH_MS;
  return start >= stop ? START_AFTER_STOP_ALERT : { start, stop };
}

/** The window Set stop makes at the playhead, or the alert that refuses it. */
export function windowFromStop(playhead: number, edited: Win): SessionWindow | string {
  const stop = playhead;
  const start = edited?.start ?? 0;
  return stop <= start ? STOP_BEFORE_START_ALERT : { start, stop };
}

const BTN =
  'padding: 3px 8px; border-radius: 5px; cursor: pointer; font-size: 0.75rem; font-weight: 600; border: 1px solid var(--border); ' +
  'background: rgba(255, 255, 255, 0.06); color: var(--text-main);';
const GREEN = `${BTN} border-color: rgba(16, 185, 129, 0.5); color: ${GO_TEXT};`;
const RED = `${BTN} border-color: rgba(239, 68, 68, 0.5); color: ${STOP_TEXT};`;

export const SESSION_ROW_MARKUP =
  '<span style="font-size: 0.75rem; color: var(--text-muted); font-weight: 600;">✂️ Session</span>' +
  `<button type="button" id="ls-session-setstart" style="${GREEN}" title="Set the session window start to the current playhead position">Set start</button>` +
  `<button type="button" id="ls-session-setstop" style="${RED}" title="Set the session window stop to the current playhead position">Set stop</button>` +
  '<span id="ls-session-actions" style="display: none; gap: 4px;">' +
  `<button type="button" id="ls-session-save" style="${BTN}" title="Save this window — it survives reload">Save</button>` +
  `<button type="button" id="ls-session-cancel" style="${BTN}" title="Discard edits — revert to last saved window (or full track)">Cancel</button></span>` +
  `<button type="button" id="ls-session-unsave" style="${BTN} display: none;" title="Remove the session window permanently — restore full track">Unsave</button>` +
  '<span id="ls-session-readout" style="font-size: 0.75rem; font-variant-numeric: tabular-nums; color: var(--text-main);"></span>' +
  '<span style="color: rgba(148, 163, 184, 0.35);">|</span>' +
  `<button type="button" id="ls-race-mark" style="${BTN}" title="Scrub to a race start and click to mark it. One click = one race.">⚑ Mark race start</button>` +
  `<button type="button" id="ls-race-clear" style="${BTN}" title="Remove all marked race starts">Clear</button>` +
  '<span id="ls-race-count" style="font-size: 0.75rem; color: var(--text-muted);"></span>';

export interface SessionRowDeps {
  store: Pick<StateStore, 'get' | 'set' | 'subscribe'>;
  service: SessionService | null;
  document: Document;
  alert: (message: string) => void;
}

export class SessionRow {
  private readonly el: (id: string) => HTMLElement;

  constructor(
    container: HTMLElement,
    private readonly deps: SessionRowDeps,
  ) {
    container.style.cssText = 'display: flex; flex-wrap: wrap; gap: 4px 6px; align-items: center; justify-content: center; margin-top: 10px;';
    container.innerHTML = SESSION_ROW_MARKUP;
    this.el = (id) => deps.document.getElementById(id) as HTMLElement;
    // Every control acts on the race on screen: before one is loaded there is nothing to cut or mark.
    const on = (id: string, action: () => unknown) =>
      this.el(id).addEventListener('click', () => {
        if (raceOnScreen(deps.service)) void action();
      });
    on('ls-session-setstart', () => this.setStart());
    on('ls-session-setstop', () => this.setStop());
    on('ls-session-save', () => this.save());
    on('ls-session-cancel', () => this.cancel());
    on('ls-session-unsave', () => this.unsave());
    on('ls-race-mark', () => this.markRaceStart());
    on('ls-race-clear', () => this.clearRaceStarts());
    deps.store.subscribe('sessionWindow', () => this.render());
    // The starts are stored per event and race: another event or race has its own count.
    for (const key of ['eventId', 'division', 'races', 'activeRaceIndex'] as const) deps.store.subscribe(key, () => this.renderCount());
    this.render();
    this.renderCount();
  }

  private edited(): SessionWindow | null {
    return this.deps.store.get('sessionWindow') ?? null;
  }

  private stored(): SessionWindow | null {
    try {
      return this.deps.service?.loadSessionWindow() ?? null;
    } catch (err) {
      warnOnce('session-row.stored-window', 'Session row: the saved session window could not be read and is taken as absent', err);
      return null;
    }
  }

  /** Save and Cancel while unsaved, Unsave while a window is stored, and the window's length. */
  render(): void {
    const edited = this.edited();
    const stored = this.stored();
    const unsaved = sessionUnsaved(edited, stored);
    this.el('ls-session-actions').style.display = unsaved ? 'flex' : 'none';
    this.el('ls-session-unsave').style.display = stored ? '' : 'none';
    this.el('ls-session-readout').textContent = sessionReadout(edited, unsaved);
  }

  renderCount(): void {
    let n = 0;
    try {
      n = this.deps.service?.loadRaceStarts().length ?? 0;
    } catch (err) {
      warnOnce('session-row.race-starts', 'Session row: the saved race starts could not be read and count as none', err);
      n = 0;
    }
    this.el('ls-race-count').textContent = raceCountText(n);
  }

  private async apply(window: SessionWindow | null): Promise<void> {
    const svc = this.deps.service;
    if (!svc) return;
    this.deps.store.set('sessionWindow', window);
    await svc.recalculateCourse();
    this.render();
  }

  async setStart(): Promise<void> {
    const svc = this.deps.service;
    if (!svc) return;
    const next = windowFromStart(svc.currentTs, this.edited(), svc.maxTs);
    if (typeof next === 'string') this.deps.alert(next);
    else await this.apply(next);
  }

  async setStop(): Promise<void> {
    const svc = this.deps.service;
    if (!svc) return;
    const next = windowFromStop(svc.currentTs, this.edited());
    if (typeof next === 'string') this.deps.alert(next);
    else await this.apply(next);
  }

  save(): void {
    const svc = this.deps.service;
    const edited = this.edited();
    if (!svc || !edited) return;
    svc.saveSessionWindow(edited);
    this.render();
  }

  async cancel(): Promise<void> {
    if (!this.deps.service) return;
    await this.apply(this.stored());
  }

  async unsave(): Promise<void> {
    const svc = this.deps.service;
    if (!svc) return;
    svc.saveSessionWindow(null);
    await this.apply(null);
  }

  async markRaceStart(): Promise<void> {
    const svc = this.deps.service;
    if (!svc) return;
    svc.addRaceStart(svc.currentTs);
    await svc.recalculateCourse();
    this.renderCount();
  }

  async clearRaceStarts(): Promise<void> {
    const svc = this.deps.service;
    if (!svc) return;
    svc.clearRaceStarts();
    await svc.recalculateCourse();
    this.renderCount();
  }
}
