// Markup of the fleet panel's boat cards and comparison grid. Every label and text from the telemetry or the
// user's naming goes through escapeHtml, attributes always in double quotes.
import { escapeHtml } from '../core/html';
import type { FleetEntry, LegDebriefRow } from '../playback/types';
import { formatGapTime, gapOf } from './fleet-ranking';

const SUCCESS = '#10b981';
const DANGER = '#ef4444';
const ACCENT = '#38bdf8';
const MINUS = '\u2212';

/** What a card needs besides its entry. */
export interface CardContext {
  /** The first of the ranking, or null when there are no competitors. */
  leader: FleetEntry | null;
  /** The boat is in `selectedBoats` by its sail label or device id. */
  chosen: boolean;
  courseVerified: boolean;
  /** `raceInfo` at the render. */
  gunTs: number | null;
  clockTs: number | null;
}

const fixed = (v: number | null | undefined, d: number): string => (typeof v === 'number' && Number.isFinite(v) ? v : 0).toFixed(d);

function tile(label: string, value: string): string {
  return `<div class="stat-box"><span class="stat-label">${label}</span><span class="stat-val">${value}</span></div>`;
}

const muted = (text: string): string => ` <span class="gap-time">(${text})</span>`;

function compBox(ctx: CardContext): string {
  const tip = ctx.courseVerified ? 'Click to toggle comparison' : 'Course must be verified first';
  const cls = `comp-check-btn${ctx.chosen ? ' is-chosen' : ''}${ctx.courseVerified ? '' : ' is-locked'}`;
  return `<span class="${cls}" title="${tip}">${ctx.chosen ? '✓' : '+'}</span>`;
}

function markCard(e: FleetEntry): string {
  const badge =
    e.markSource === 'schema'
      ? `<span style="color: ${SUCCESS}; font-size: 0.75rem;">🛰️ GPS</span>`
      : e.markSource === 'manual'
        ? `<span style="color: ${ACCENT}; font-size: 0.75rem;">📍 Pinned</span>`
        : '<span style="color: var(--text-muted); font-size: 0.75rem;">MARK</span>';
  const coord = (v: number | undefined): string => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(5) : '-');
  return (
    `<div class="device-card" data-sn="${escapeHtml(e.sn)}" style="border-left: 3px solid var(--text-muted); ` +
    'background: rgba(0, 0, 0, 0.35); opacity: 0.85;">' +
    `<div class="device-header" style="display: flex; justify-content: space-between; align-items: center;">` +
    `<h3 class="device-title">${escapeHtml(e.sail)}</h3>${badge}</div>` +
    `<div class="device-stats">${tile('Latitude', coord(e.lat))}${tile('Longitude', coord(e.lon))}</div></div>`
  );
}

function debriefMatrix(rows: readonly LegDebriefRow[]): string {
  const cell = (text: string, style = ''): string => `<span style="${style}">${text}</span>`;
  const head = ['LEG', 'TIME', 'DIST', 'VMG', 'GAP'].map((h) => cell(h, 'color: var(--text-muted);')).join('');
  const lines = rows
    .map((r) => {
      const grey = r.witnessed === false;
      const base = grey ? 'color: #94a3b8;' : '';
      const name = grey ? `${escapeHtml(r.name)} (est)` : escapeHtml(r.name);
      const delta = escapeHtml(r.delta);
      return (
        cell(name, grey ? 'color: #94a3b8; font-style: italic;' : '') +
        cell(escapeHtml(r.time), base) +
        cell(r.dist ? escapeHtml(r.dist) : '-', base) +
        cell(escapeHtml(r.vmg), base) +
        cell(delta, grey ? base : r.delta === 'Leader' ? `color: ${SUCCESS};` : '')
      );
    })
    .join('');
  return (
    '<div style="grid-column: 1 / -1; margin-top: 4px; font-size: 0.72rem;">' +
    '<div style="color: var(--text-muted); font-weight: 700; letter-spacing: 0.5px; margin-bottom: 2px;">LEG PERFORMANCE MATRIX</div>' +
    `<div style="display: grid; grid-template-columns: 2fr 1fr 1fr 1fr 1fr; gap: 2px 6px;">${head}${lines}</div></div>`
  );
}

function finishedCard(e: FleetEntry, ctx: CardContext): string {
  const dnf = e.isDNF === true;
  const colour = dnf ? DANGER : SUCCESS;
  const place = dnf ? 'DNF' : `#${e.finishRank || e.rank || 1}`;
  let after: string;
  if (dnf) after = `<span style="color: ${DANGER};">Short Course</span>`;
  else if ((e.finishRank || e.rank || 1) === 1) after = 'Winner';
  else {
    const t = formatGapTime(e.finishDeltaSeconds);
    after = `+${fixed(e.finishDeltaMeters, 0)}m${t ? muted(t) : ''}`;
  }
  const tint = dnf ? (ctx.chosen ? 'rgba(239, 68, 68, 0.22)' : 'rgba(239, 68, 68, 0.08)') : ctx.chosen ? 'rgba(16, 185, 129, 0.22)' : 'rgba(16, 185, 129, 0.08)';
  const matrix = Array.isArray(e.legDebrief) ? debriefMatrix(e.legDebrief) : '';
  return (
    `<div class="device-card" style="border-left: 3px solid ${colour}; background: ${tint};">` +
    '<div class="device-header" style="display: flex; justify-content: space-between; align-items: center;">' +
    `<h3 class="device-title" style="color: ${colour};">${compBox(ctx)}${place} ${escapeHtml(e.sail)}</h3>` +
    `<span style="color: ${colour}; font-size: 0.75rem; font-weight: 700;">${dnf ? 'DNF' : 'FINISHED'}</span></div>` +
    '<div class="device-stats">' +
    tile('AFTER', after) +
    tile('Mean mVMG', `${Math.abs(e.mVmg || 0).toFixed(2)} kts`) +
    tile('Total Sailed', `${e.totalDistMeters || 0} m`) +
    matrix +
    '</div></div>'
  );
}

function racingFrame(e: FleetEntry, ctx: CardContext, tiles: string): string {
  const colour = escapeHtml(e.color || ACCENT);
  const rank = e.rank ? `#${e.rank} ` : '';
  return (
    `<div class="device-card" style="border-left: 3px solid ${colour}; background: ${ctx.chosen ? 'rgba(56, 189, 248, 0.14)' : 'rgba(0, 0, 0, 0.2)'};">` +
    `<div class="device-header"><h3 class="device-title" style="color: ${colour};">${compBox(ctx)}${rank}${escapeHtml(e.sail)}</h3></div>` +
    `<div class="device-stats">${tiles}</div></div>`
  );
}

const sogCog = (e: FleetEntry): string => `${fixed(e.sog, 1)} kts / ${Math.round(e.cog || 0)}°`;

function preStartCard(e: FleetEntry, ctx: CardContext): string {
  const d = e.dtlLine;
  const dtl =
    typeof d === 'number' && Number.isFinite(d)
      ? d < 0
        ? `<span style="color: ${DANGER};">${d.toFixed(1)}</span> m`
        : `${d.toFixed(1)} m`
      : '-';
  return racingFrame(e, ctx, tile('SOG / COG', sogCog(e)) + tile('DTL', dtl));
}

function vmgTile(e: FleetEntry): string {
  if (e.vmg === null || e.vmg === undefined) return tile('VMG / VMC', '- kts');
  const legVmg = typeof e.legVmg === 'number' ? e.legVmg : e.vmg;
  let vmc: string;
  if (typeof e.vmc !== 'number' || !Number.isFinite(e.vmc)) vmc = '—';
  else if (e.vmc < 0) vmc = `<span style="color: ${DANGER};" title="Sailing away from the mark">${MINUS}${Math.abs(e.vmc).toFixed(1)}</span>`;
  else vmc = `<span title="Closing on the mark">${e.vmc.toFixed(1)}</span>`;
  const colour = e.vmg > 0 ? SUCCESS : e.vmg < 0 ? DANGER : 'inherit';
  return tile('VMG / VMC', `<span style="color: ${colour};">${Math.abs(legVmg).toFixed(1)} / ${vmc} kts</span>`);
}

function racingCard(e: FleetEntry, ctx: CardContext): string {
  const leg = e.leg || 0;
  const distLabel = leg === 0 ? 'DTL' : leg >= 4 ? 'DTF' : 'DTM';
  const dist = leg === 0 ? '-' : `${fixed(e.dtm, 0)} m`;
  const gapLabel = ctx.leader?.leg === 5 ? 'Finish Delta' : 'LDR Delta';
  let gap: string;
  if (!(leg > 0)) gap = '-';
  else if (e.rank === 1 || !ctx.leader) gap = `<span style="color: ${SUCCESS};">Leader</span>`;
  else {
    const { metres, seconds } = gapOf(e, ctx.leader);
    const t = formatGapTime(seconds);
    gap = `+${metres.toFixed(0)}m${t ? muted(t) : ''}`;
  }
  return racingFrame(e, ctx, tile('SOG / COG', sogCog(e)) + tile(distLabel, dist) + tile(gapLabel, gap) + vmgTile(e));
}

/** The card of one entry. */
export function cardMarkup(e: FleetEntry, ctx: CardContext): string {
  if (e.isMark || e.isRC) return markCard(e);
  if (e.leg === 5) return finishedCard(e, ctx);
  const beforeGun = !!ctx.gunTs && typeof ctx.clockTs === 'number' && ctx.clockTs < ctx.gunTs;
  if ((e.leg || 0) === 0 && beforeGun) return preStartCard(e, ctx);
  return racingCard(e, ctx);
}

/** The head-to-head table of the chosen boats, in the order of the selection; empty text when none is chosen. */
export function comparisonGridMarkup(chosen: readonly FleetEntry[]): string {
  if (chosen.length === 0) return '';
  const head = chosen
    .map((e) => {
      const colour = escapeHtml(e.color || ACCENT);
      return `<th style="color: #fff; border-bottom: 2px solid ${colour}; padding: 4px 6px;"><span style="color: ${colour};">#${e.finishRank || e.rank || '-'} ${escapeHtml(e.sail)}</span></th>`;
    })
    .join('');
  const row = (caption: string, cells: string[]): string =>
    `<tr><td style="color: var(--text-muted); padding: 3px 6px;">${caption}</td>${cells.map((c) => `<td style="padding: 3px 6px;">${c}</td>`).join('')}</tr>`;
  const status = (e: FleetEntry): string => {
    if ((e.finishRank || e.rank) === 1) return `<span style="color: ${SUCCESS};">WINNER</span>`;
    if (e.finishDeltaMeters) return `+${fixed(e.finishDeltaMeters, 0)}m <small>(+${Math.round(e.finishDeltaSeconds || 0)}s)</small>`;
    return '-';
  };
  const legs = new Map<number, string>();
  for (const e of chosen) {
    for (const r of e.legDebrief ?? []) if (typeof r.leg === 'number' && !legs.has(r.leg)) legs.set(r.leg, r.name);
  }
  const legRows = [...legs.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([leg, name]) =>
      row(
        `Leg ${leg} (${escapeHtml(name)})`,
        chosen.map((e) => {
          const r = (e.legDebrief ?? []).find((x) => x.leg === leg);
          if (!r) return '-';
          const est = r.witnessed === false;
          const grey = est ? ' style="color: #94a3b8;"' : '';
          return (
            `<div${grey}>${escapeHtml(r.time)} · <span style="color: ${est ? '#94a3b8' : SUCCESS};">${escapeHtml(r.vmg)}</span></div>` +
            `<div${grey} style="font-size: 0.75em;">${escapeHtml(r.dist)}${r.delta ? ` (${escapeHtml(r.delta)})` : ''}${est ? ' (est)' : ''}</div>`
          );
        }),
      ),
    )
    .join('');
  return (
    '<div style="background: #0b1220; border: 1px solid var(--border); border-radius: 8px; padding: 10px; margin-bottom: 12px;">' +
    '<div style="display: flex; justify-content: space-between; align-items: center; margin-bottom: 8px;">' +
    `<strong>🏁 Head-to-Head Comparison (${chosen.length})</strong>` +
    '<button type="button" class="comparison-clear-btn" style="background: #ef4444; color: #fff; border: none; border-radius: 4px; padding: 3px 10px; cursor: pointer; font-weight: 700;">✕ CLEAR</button></div>' +
    '<div style="overflow-x: auto;"><table style="width: 100%; border-collapse: collapse; font-size: 0.78rem;">' +
    `<thead><tr><th style="text-align: left; color: var(--text-muted); padding: 4px 6px;">METRIC / LEG</th>${head}</tr></thead><tbody>` +
    row('Mean mVMG', chosen.map((e) => `${Math.abs(e.mVmg || 0).toFixed(2)} kts`)) +
    row('Total Distance Sailed', chosen.map((e) => `${e.totalDistMeters || 0} m`)) +
    row('Finish Status / Delta', chosen.map(status)) +
    legRows +
    '</tbody></table></div></div>'
  );
}
