// The live panel's derived-wind card: asks the wind derivation for the wind the fleet's own tacks and gybes imply,
// shows direction and strength at the playhead beside the race means with warnings when the figures are weak, and
// lets the user type or reset the class's polar table. The card is the one writer of the state `derivedWind`.
import { escapeHtml } from '../core/html';
import { isNum } from '../core/numbers';
import type { PolarTable, DerivedWind } from '../core/wind-records';
import { angleDiff } from '../wind/wind-derivation';
import { nearestWindStep } from '../wind/wind-steps';
import { patchHtml } from '../ui/dom-patch';
import type { StateStore } from '../core/state-store';
import { RenderThrottle, type ThrottleTimers } from '../ui/render-throttle';
import { warnOnce } from '../core/log';
import { CAUTION, GO_TEXT, STOP_TEXT } from '../ui/palette';

/** The derivation waits this long (ms) so that the busy text is painted before the page blocks. */
export const DERIVE_PAINT_WAIT_MS = 30;
/** `raceInfo` writes redraw the card at most this often (ms); `fleet` writes redraw it on every tick. */
export const WIND_RACEINFO_INTERVAL_MS = 1000;

/** A failure of the derivation, kept like a result. */
export interface WindFailure {
  ok: false;
  reason: string;
  tacks?: number;
  gybes?: number;
}
export type WindResult = DerivedWind | WindFailure;

/** The wind derivation and the polar store, as the card uses them. */
export interface WindServices {
  estimateWind(tracks: object, gunTs: number, options: { className: string | null }): DerivedWind | null;
  getPolar(className: string): PolarTable | null;
  savePolar(className: string, rows: Record<string, string>[]): number;
  resetPolar(className: string): void;
}

/** What the card reads of the playback service. */
export interface WindCardService {
  boatTracks: Record<string, { isMark?: boolean; isRC?: boolean }>;
}

export interface WindReadout {
  direction: number | null;
  strength: number | null;
  trusted: boolean;
  shift: number | null;
}


/** Direction, strength and shift at `tSec` from the gun: the nearest series step within 420 s, else the race values. */
export function windAt(dw: DerivedWind, tSec: number): WindReadout {
  const out: WindReadout = { direction: dw.twd ?? null, strength: dw.twsKn ?? null, trusted: true, shift: null };
  try {
    const step = nearestWindStep(dw.series, tSec);
    if (step) {
      out.direction = step.twdTacks!;
      if (isNum(step.twsKn)) {
        out.strength = step.twsKn;
        out.trusted = step.twsTrusted !== false;
      }
      if (isNum(dw.twd)) out.shift = angleDiff(out.direction, dw.twd);
    }
  } catch (err) {
    warnOnce('wind-card.wind-at', 'Wind card: the wind at the playhead failed, the race wind is shown', err);
    return { direction: dw.twd ?? null, strength: dw.twsKn ?? null, trusted: true, shift: null };
  }
  return out;
}

/** "▲ +7° veered", "▼ -3° backed", "▲ +0° steady"; "—" without a shift. */
export function shiftText(shift: number | null): string {
  if (shift === null || !Number.isFinite(shift)) return '—';
  const arrow = shift > 0 ? '▲' : shift < 0 ? '▼' : '';
  const word = shift > 0.5 ? 'veered' : shift < -0.5 ? 'backed' : 'steady';
  return `${arrow} ${shift > 0 ? '+' : ''}${Math.round(shift)}° ${word}`;
}

/** "12.3 kn", "~12.3 kn" when not trusted, "—" without a strength. */
export function strengthText(strength: number | null, trusted: boolean): string {
  if (!isNum(strength)) return '—';
  return `${trusted ? '' : '~'}${strength.toFixed(1)} kn`;
}

/** The stated accuracy of the derived direction (degrees), as the footnote gives it. */
export const STATED_DIRECTION_DEG = 6;
/** Steps further apart than this (degrees) disagree far beyond the stated accuracy: windows two minutes apart share
 * most of their tacks, so a real shift moves them a few degrees, not this much. */
export const STEP_DISAGREEMENT_DEG = 3 * STATED_DIRECTION_DEG;

/** The largest change of direction between consecutive steps with a direction (degrees); null with fewer than two. */
export function stepDisagreementDeg(dw: DerivedWind): number | null {
  let prev: number | null = null;
  let worst: number | null = null;
  for (const s of dw.series ?? []) {
    if (!isNum(s.twdTacks)) continue;
    if (prev !== null) worst = Math.max(worst ?? 0, Math.abs(angleDiff(s.twdTacks, prev)));
    prev = s.twdTacks;
  }
  return worst;
}

const disagreeing = (dw: DerivedWind): number | null => {
  const d = stepDisagreementDeg(dw);
  return d !== null && d > STEP_DISAGREEMENT_DEG ? Math.round(d) : null;
};

/** The amber warnings over the read-out, in their fixed order. */
export function windWarnings(dw: DerivedWind, now: WindReadout, className: string | null): string[] {
  const out: string[] = [];
  if (dw.polarMissing) {
    out.push(`No polar for ${className || 'this class'} — direction only. Add one below to get wind strength.`);
  } else if (dw.twsInsideMeasuredRange === false) {
    const [lo, hi] = dw.polar?.windRangeMeasuredKn ?? [null, null];
    out.push(`Wind is outside the range the ${dw.polar?.class} polar was measured over (${lo}–${hi} kn). Strength is extrapolated.`);
  }
  if (!now.trusted && isNum(now.strength)) {
    out.push('The two strength routes disagree here — usually boats pinching for the windward mark. Treat the speed as a hint.');
  }
  const jump = disagreeing(dw);
  if (jump !== null) {
    out.push(`The direction jumps by up to ${jump}° from one step to the next — far more than the wind shifts in two minutes. Do not trust the direction here.`);
  }
  if (isNum(dw.tackGybeAgreementDeg) && dw.tackGybeAgreementDeg > 10) {
    out.push(`Tacks and gybes disagree by ${dw.tackGybeAgreementDeg}° on average — the wind was shifty or the runs are noisy.`);
  }
  return out;
}

export interface WindTile {
  caption: string;
  value: string;
  small: string | null;
}

/** The four tiles: TWD now, TWS now, Shift, Tack angle. */
export function windTiles(dw: DerivedWind, now: WindReadout): WindTile[] {
  const deg = (v: unknown) => (isNum(v) ? `${Math.round(v)}°` : '—');
  const polar = dw.polar;
  return [
    { caption: 'TWD now', value: deg(now.direction), small: `race mean ${deg(dw.twd)}` },
    {
      caption: 'TWS now',
      value: strengthText(now.strength, now.trusted),
      small: polar ? `via ${polar.class} polar${polar.edited ? ' (edited)' : ''}` : 'needs a polar',
    },
    { caption: 'Shift', value: shiftText(now.shift), small: isNum(dw.swingDeg) ? `swing ${dw.swingDeg}° over the race` : null },
    {
      caption: 'Tack angle',
      value: isNum(dw.tackAngleDeg) ? `${dw.tackAngleDeg}°` : '—',
      small: isNum(dw.gybeAngleDeg) ? `gybe ${dw.gybeAngleDeg}°` : null,
    },
  ];
}

/**
 * The class whose polar a race's class text means. Without a class of its own a race carries its division's name
 * ("J/70 Open"), so when the whole text has no table its longest leading words that have one are the class ("J/70").
 * Otherwise the text itself.
 */
export function polarClassOf(text: string, getPolar: (className: string) => PolarTable | null): string {
  if (getPolar(text)) return text;
  const words = text.trim().split(/\s+/);
  for (let n = words.length - 1; n >= 1; n--) {
    const lead = words.slice(0, n).join(' ');
    if (getPolar(lead)) return lead;
  }
  return text;
}

/** The cache key: race index, gun, class and polar stamp joined with "|". */
export function windCacheKey(index: unknown, gunTs: unknown, className: unknown, polarStamp: number): string {
  const part = (v: unknown) => (v === null || v === undefined ? '' : String(v));
  return [part(index), part(gunTs), className ? String(className) : '', String(polarStamp || 0)].join('|');
}

// ---------------------------------------------------------------------------------------------------------------
// Markup.

const VIOLET_BTN =
  'padding: 7px 10px; border-radius: 6px; cursor: pointer; font-weight: 600; font-size: 0.8rem; ' +
  'border: 1px solid rgba(139, 92, 246, 0.55); background: rgba(139, 92, 246, 0.22); color: #ddd6fe;';
const SMALL_BTN =
  'padding: 4px 9px; border-radius: 5px; cursor: pointer; font-weight: 600; font-size: 0.75rem; ' +
  'border: 1px solid rgba(139, 92, 246, 0.45); background: rgba(139, 92, 246, 0.12); color: #ddd6fe;';
const TEXT = 'font-size: 0.78rem; color: var(--text-muted); line-height: 1.35;';

const HEAD =
  '<div style="display: flex; align-items: center; gap: 6px; margin-bottom: 6px;"><span>🌬️</span>' +
  '<strong style="font-size: 0.88rem;">Derived Wind</strong>' +
  '<span style="margin-left: auto; font-size: 0.6rem; font-weight: 700; letter-spacing: 0.5px; padding: 1px 6px; border-radius: 999px; ' +
  'border: 1px solid rgba(139, 92, 246, 0.6); color: #c4b5fd;">NO SENSOR</span></div>';

export const CARD_STYLE =
  'margin-bottom: 10px; padding: 8px 10px; border-radius: 8px; background: rgba(139, 92, 246, 0.08); ' +
  'border: 1px solid rgba(139, 92, 246, 0.35);';

export const BUSY_BODY = `<div style="${TEXT}">Reading the fleet's tacks…</div>`;

export const OFFER_BODY =
  `<div style="${TEXT} margin-bottom: 6px;">Wind direction and strength from the fleet's own tacks and gybes. Needs a resolved course.</div>` +
  `<button type="button" id="ls-wind-derive" style="${VIOLET_BTN} width: 100%;">Derive wind for this race</button>`;

export function failureBody(f: { reason?: unknown; tacks?: unknown; gybes?: unknown }): string {
  const counts = f.tacks !== undefined && f.tacks !== null ? ` (${escapeHtml(f.tacks)} tacks, ${escapeHtml(f.gybes)} gybes found)` : '';
  return (
    `<div style="color: ${STOP_TEXT}; font-size: 0.8rem; margin-bottom: 4px;">Could not derive the wind: ${escapeHtml(f.reason)}${counts}</div>` +
    `<div style="${TEXT} margin-bottom: 6px;">This usually means the course has not resolved, so the app cannot tell a beat from a run. Set the marks, then try again.</div>` +
    `<button type="button" id="ls-wind-derive" style="${VIOLET_BTN}">Try again</button>`
  );
}

/** The read-out's figures: warnings, tiles and footnote (the part that changes as the playhead moves). */
export function readoutMarkup(dw: DerivedWind, now: WindReadout, className: string | null): string {
  const warn = windWarnings(dw, now, className)
    .map(
      (w) =>
        '<div style="margin-bottom: 5px; padding: 5px 7px; border-radius: 6px; background: rgba(245, 158, 11, 0.12); ' +
        `border: 1px solid rgba(245, 158, 11, 0.4); color: ${CAUTION}; font-size: 0.74rem;">⚠️ ${escapeHtml(w)}</div>`,
    )
    .join('');
  const tiles = windTiles(dw, now)
    .map(
      (t) =>
        '<div style="background: rgba(255, 255, 255, 0.04); border: 1px solid var(--border); border-radius: 6px; padding: 5px 7px;">' +
        `<div style="font-size: 0.62rem; text-transform: uppercase; letter-spacing: 0.5px; color: var(--text-muted);">${t.caption}</div>` +
        `<div style="font-size: 0.95rem; font-weight: 700;">${escapeHtml(t.value)}</div>` +
        (t.small !== null ? `<div style="font-size: 0.66rem; color: var(--text-muted);">${escapeHtml(t.small)}</div>` : '') +
        '</div>',
    )
    .join('');
  return (
    warn +
    `<div style="display: grid; grid-template-columns: 1fr 1fr; gap: 6px;">${tiles}</div>` +
    `<div style="${TEXT} font-size: 0.68rem; margin-top: 6px;">From <b>${escapeHtml(dw.tacks)}</b> tacks and <b>${escapeHtml(dw.gybes)}</b> gybes. ` +
    (disagreeing(dw) === null
      ? `Direction is good to roughly ±${STATED_DIRECTION_DEG}°; `
      : `Direction is not good to ±${STATED_DIRECTION_DEG}° on this race, its steps disagree; `) +
    'strength to ±2 kn. Angles are over the ground, so a few degrees wide of an instrument.</div>'
  );
}

const READOUT_BODY =
  '<div id="ls-wind-readout"></div>' +
  '<div style="display: flex; gap: 6px; margin-top: 6px;">' +
  `<button type="button" id="ls-wind-redo" style="${SMALL_BTN} flex: 1;">Recalculate</button>` +
  `<button type="button" id="ls-wind-polar" style="${SMALL_BTN} flex: 1;">Edit polar</button></div>` +
  '<div id="ls-polar-editor" style="display: none; margin-top: 6px;"></div>';

// ---------------------------------------------------------------------------------------------------------------
// Polar editor.

export const POLAR_FIELDS = ['twsKn', 'upSpdKn', 'tackAngleDeg', 'dwnSpdKn', 'dwnTwaDeg'] as const;
const POLAR_CAPTIONS = ['TWS', 'Up spd', 'Tack °', 'Dwn spd', 'Dwn TWA'];
const DEFAULT_ROWS = [{ twsKn: 8 }, { twsKn: 10 }, { twsKn: 12 }, { twsKn: 14 }];

function cellMarkup(row: number, field: string, value: unknown): string {
  const width = field === 'twsKn' ? 44 : 54;
  const text = isNum(value) ? String(value) : '';
  return (
    `<td><input type="text" inputmode="decimal" data-row="${row}" data-field="${field}" value="${escapeHtml(text)}" ` +
    `style="width: ${width}px; text-align: right; padding: 2px 3px; font-size: 0.75rem; background: rgba(0, 0, 0, 0.25); ` +
    'color: var(--text-main); border: 1px solid var(--border); border-radius: 4px;"></td>'
  );
}

function rowMarkup(index: number, row: Record<string, unknown>): string {
  return `<tr>${POLAR_FIELDS.map((f) => cellMarkup(index, f, row[f])).join('')}</tr>`;
}

/** The editor for a class and its table (or none): head line, table, note, buttons and the message line. */
export function polarEditorMarkup(className: string, table: PolarTable | null): string {
  const rows: Record<string, unknown>[] = table?.rows?.length ? (table.rows as Record<string, unknown>[]) : DEFAULT_ROWS;
  let head = className ? `<b>${escapeHtml(className)}</b> — ` : '';
  if (table) {
    head += escapeHtml(table.source ?? '');
    if (table.measuredFrom) head += `, ${escapeHtml(table.measuredFrom)}`;
  } else {
    head += 'no table yet — type the numbers your class actually sails';
  }
  return (
    `<div style="${TEXT} margin-bottom: 4px;">${head}</div>` +
    '<table style="border-collapse: collapse; font-size: 0.7rem;"><thead><tr>' +
    POLAR_CAPTIONS.map((c) => `<th style="font-weight: 600; color: var(--text-muted); padding: 0 2px; text-align: right;">${c}</th>`).join('') +
    `</tr></thead><tbody>${rows.map((r, i) => rowMarkup(i, r)).join('')}</tbody></table>` +
    `<div style="${TEXT} font-size: 0.68rem; margin: 4px 0;">Tack angle is the full angle through the tack, over the ground — twice the TWA each side. Blank cells are ignored.</div>` +
    '<div style="display: flex; gap: 6px;">' +
    `<button type="button" id="ls-polar-add" style="${SMALL_BTN}">+ Row</button>` +
    `<button type="button" id="ls-polar-save" style="${SMALL_BTN}">Save &amp; recalculate</button>` +
    `<button type="button" id="ls-polar-reset" style="${SMALL_BTN}">Reset</button></div>` +
    '<div id="ls-polar-msg" style="font-size: 0.74rem; margin-top: 4px;"></div>'
  );
}

/** One record per row number, each field the input's text with blanks trimmed. */
export function readPolarRows(editor: Element): Record<string, string>[] {
  const byRow = new Map<number, Record<string, string>>();
  for (const input of Array.from(editor.querySelectorAll<HTMLInputElement>('input[data-row][data-field]'))) {
    const n = Number(input.dataset.row);
    if (!byRow.has(n)) byRow.set(n, {});
    byRow.get(n)![input.dataset.field!] = input.value.trim();
  }
  return [...byRow.keys()].sort((a, b) => a - b).map((n) => byRow.get(n)!);
}

export const NO_CLASS_MESSAGE = 'No class on this race, so there is nothing to attach a polar to.';
export const NOTHING_SAVED_MESSAGE = 'Nothing saved — every row needs at least a wind speed.';

// ---------------------------------------------------------------------------------------------------------------
// The card.

export interface WindCardDeps {
  el: HTMLElement;
  store: Pick<StateStore, 'get' | 'set' | 'subscribe'>;
  service: WindCardService | null;
  wind: WindServices;
  timers: ThrottleTimers;
}

type Body = 'hidden' | 'busy' | 'offer' | 'failure' | 'readout';

export class WindCard {
  _wind: WindResult | null = null;
  _windKey = '';
  _windWanted = false;
  _windBusy = false;
  polarStamp = 0;
  private body: Body | null = null;
  private bodyEl!: HTMLElement;
  private failureMarkup = '';
  private readonly raceInfoThrottle: RenderThrottle;

  constructor(private readonly deps: WindCardDeps) {
    this.raceInfoThrottle = new RenderThrottle(WIND_RACEINFO_INTERVAL_MS, () => this.renderWind(), deps.timers);
    deps.el.style.cssText = `${CARD_STYLE} display: none;`;
    deps.el.innerHTML = `${HEAD}<div id="ls-wind-body"></div>`;
    this.bodyEl = deps.el.lastElementChild as HTMLElement;
    // One listener for the card's buttons: the body's markup changes with its state.
    deps.el.addEventListener('click', (event) => {
      const button = (event.target as Element | null)?.closest?.('button');
      if (button) this.onButton(button.id);
    });
  }

  private onButton(id: string): void {
    switch (id) {
      case 'ls-wind-derive':
        void this.deriveWind();
        break;
      case 'ls-wind-redo':
        this._wind = null;
        void this.deriveWind();
        break;
      case 'ls-wind-polar':
        void this.togglePolarEditor();
        break;
      case 'ls-polar-add':
        this.addPolarRow();
        break;
      case 'ls-polar-save':
        this.savePolarRows();
        break;
      case 'ls-polar-reset':
        this.resetPolarRows();
        break;
    }
  }

  private className(): string {
    const info = this.deps.store.get('regattaInfo') as { class?: string | null } | undefined;
    return info?.class ? polarClassOf(String(info.class), (n) => this.deps.wind.getPolar(n)) : '';
  }

  private gun(): number | null {
    return this.deps.store.get('raceInfo')?.gunTs ?? null;
  }

  _windCacheKey(): string {
    return windCacheKey(this.deps.store.get('activeRaceIndex'), this.gun(), this.className(), this.polarStamp);
  }

  /** Runs one derivation after a pause that lets the busy text paint. */
  async deriveWind(): Promise<void> {
    const gun = this.gun();
    const tracks = this.deps.service?.boatTracks;
    if (!gun || !tracks) return;
    this._windWanted = true;
    this._windBusy = true;
    this.renderWind();
    await new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, DERIVE_PAINT_WAIT_MS));
    try {
      const cls = this.className();
      const result = this.deps.wind.estimateWind(tracks, this.gun() ?? gun, { className: cls || null });
      // A derivation that gives nothing is kept as a failure: otherwise the wanted card would derive again forever.
      this._wind = result ?? { ok: false, reason: 'no wind could be derived from these tracks' };
      this._windKey = this._windCacheKey();
      if (result) this.deps.store.set('derivedWind', result as never);
    } catch (e) {
      this._wind = { ok: false, reason: e instanceof Error ? e.message : String(e) };
      this._windKey = this._windCacheKey();
    }
    this._windBusy = false;
    this.renderWind();
  }

  /**
   * A `raceInfo` write: renders at most once a second. The last write is rendered late rather than dropped: the
   * `fleet` write of a seek comes before its `raceInfo`, so a dropped one would leave a paused card at the old time.
   */
  onRaceInfo(): void {
    this.raceInfoThrottle.request();
  }

  /** A change of race starts the card over at its derive button. */
  onRaceChange(): void {
    this._wind = null;
    this._windWanted = false;
    if (this.deps.store.get('derivedWind')) this.deps.store.set('derivedWind', null);
    this.renderWind();
  }

  private hasCompetitor(): boolean {
    const tracks = this.deps.service?.boatTracks;
    for (const id in tracks ?? {}) {
      const t = tracks![id];
      if (!t.isMark && !t.isRC) return true;
    }
    return false;
  }

  private setBody(kind: Body, markup: string): void {
    this.body = kind;
    this.bodyEl.innerHTML = markup;
  }

  renderWind(): void {
    const el = this.deps.el;
    const gun = this.gun();
    if (!gun || !this.hasCompetitor()) {
      if (el.style.display !== 'none') el.style.display = 'none';
      return;
    }
    if (el.style.display !== 'block') el.style.display = 'block';
    if (this._wind && this._windKey !== this._windCacheKey()) this._wind = null;
    if (this._windWanted && !this._wind && !this._windBusy) {
      void this.deriveWind();
      return;
    }
    const wind = this._wind;
    if (this._windBusy) {
      if (this.body !== 'busy') this.setBody('busy', BUSY_BODY);
    } else if (!wind) {
      if (this.body !== 'offer') this.setBody('offer', OFFER_BODY);
    } else if (!wind.ok) {
      const markup = failureBody(wind);
      if (this.body !== 'failure' || markup !== this.failureMarkup) {
        this.failureMarkup = markup;
        this.setBody('failure', markup);
      }
    } else {
      // The buttons and an open polar editor stay in place while the figures follow the playhead.
      if (this.body !== 'readout') this.setBody('readout', READOUT_BODY);
      const info = this.deps.store.get('raceInfo');
      const t = ((info?.currentTs || gun) - gun) / 1000;
      const dw = wind as DerivedWind;
      patchHtml(this.bodyEl.firstElementChild!, readoutMarkup(dw, windAt(dw, t), this.className() || null));
    }
  }

  private editor(): HTMLElement | null {
    return this.bodyEl.querySelector('#ls-polar-editor');
  }

  private message(text: string, color: string): void {
    const msg = this.bodyEl.querySelector<HTMLElement>('#ls-polar-msg');
    if (!msg) return;
    msg.textContent = text;
    msg.style.color = color;
  }

  async togglePolarEditor(): Promise<void> {
    const editor = this.editor();
    if (!editor) return;
    if (editor.style.display !== 'none') {
      editor.style.display = 'none';
      return;
    }
    const cls = this.className();
    const table = cls ? this.deps.wind.getPolar(cls) : null;
    editor.innerHTML = polarEditorMarkup(cls, table);
    editor.style.display = 'block';
  }

  private addPolarRow(): void {
    const body = this.editor()?.querySelector('tbody');
    if (!body) return;
    const table = body.closest('table')!;
    const index = table.rows.length - 1;
    body.insertAdjacentHTML('beforeend', rowMarkup(index, {}));
  }

  private savePolarRows(): void {
    const editor = this.editor();
    if (!editor) return;
    const cls = this.className();
    if (!cls) {
      this.message(NO_CLASS_MESSAGE, STOP_TEXT);
      return;
    }
    const n = this.deps.wind.savePolar(cls, readPolarRows(editor));
    if (!n) {
      this.message(NOTHING_SAVED_MESSAGE, STOP_TEXT);
      return;
    }
    this.message(`Saved ${n} rows. Recalculating…`, GO_TEXT);
    this.polarStamp = this.deps.timers.now();
    this._wind = null;
    void this.deriveWind();
  }

  private resetPolarRows(): void {
    const cls = this.className();
    if (!cls) return;
    this.deps.wind.resetPolar(cls);
    this.polarStamp = this.deps.timers.now();
    this._wind = null;
    void this.deriveWind();
  }
}
