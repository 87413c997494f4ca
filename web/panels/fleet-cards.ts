// The fleet panel's boat cards and comparison grid as element trees. Labels and texts from the telemetry or the
// user's naming are set as texts and attribute values, never parsed as markup.
import type { FleetEntry, LegDebriefRow } from '../core/race-records';
import { finishedAt, formatGapTime, gapAtPlayhead, gapOf, legRowsAt, meanVmgAt, NO_LEG_VMG, sailedMetresShown } from './fleet-ranking';
import { h, type VElement, type VNode } from '../ui/vdom';
import { ACCENT, BG_DEEP, DANGER, MUTED, SUCCESS } from '../ui/palette';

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

function tile(label: string, ...value: VNode[]): VElement {
  return h('div', { class: 'stat-box' }, h('span', { class: 'stat-label' }, label), h('span', { class: 'stat-val' }, ...value));
}

const gapTime = (text: string): VNode[] => (text ? [' ', h('span', { class: 'gap-time' }, `(${text})`)] : []);

function compBox(ctx: CardContext): VElement {
  return h(
    'span',
    {
      class: `comp-check-btn${ctx.chosen ? ' is-chosen' : ''}${ctx.courseVerified ? '' : ' is-locked'}`,
      title: ctx.courseVerified ? 'Click to toggle comparison' : 'Course must be verified first',
    },
    ctx.chosen ? '✓' : '+',
  );
}

const HEADER_ROW = 'display: flex; justify-content: space-between; align-items: center;';

function markCard(e: FleetEntry): VElement {
  const badge =
    e.markSource === 'schema'
      ? h('span', { style: `color: ${SUCCESS}; font-size: 0.75rem;` }, '🛰️ GPS')
      : e.markSource === 'manual'
        ? h('span', { style: `color: ${ACCENT}; font-size: 0.75rem;` }, '📍 Pinned')
        : h('span', { style: 'color: var(--text-muted); font-size: 0.75rem;' }, 'MARK');
  const coord = (v: number | undefined): string => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(5) : '-');
  return h(
    'div',
    {
      class: 'device-card',
      'data-sn': String(e.sn ?? ''),
      style: 'border-left: 3px solid var(--text-muted); background: rgba(0, 0, 0, 0.35); opacity: 0.85;',
    },
    h('div', { class: 'device-header', style: HEADER_ROW }, h('h3', { class: 'device-title' }, e.sail ?? ''), badge),
    h('div', { class: 'device-stats' }, tile('Latitude', coord(e.lat)), tile('Longitude', coord(e.lon))),
  );
}

function debriefMatrix(rows: readonly LegDebriefRow[]): VElement {
  const cell = (text: string, style?: string): VElement => h('span', { style }, text);
  const muted = 'color: var(--text-muted);';
  return h(
    'div',
    { style: 'grid-column: 1 / -1; margin-top: 4px; font-size: 0.72rem;' },
    h('div', { style: `${muted} font-weight: 700; letter-spacing: 0.5px; margin-bottom: 2px;` }, 'LEG PERFORMANCE MATRIX'),
    h(
      'div',
      { style: 'display: grid; grid-template-columns: 2fr 1fr 1fr 1fr 1fr; gap: 2px 6px;' },
      ['LEG', 'TIME', 'DIST', 'VMG', 'GAP'].map((c) => cell(c, muted)),
      rows.map((r) => {
        const grey = r.witnessed === false;
        const base = grey ? `color: ${MUTED};` : undefined;
        return [
          cell(grey ? `${r.name} (est)` : String(r.name ?? ''), grey ? `color: ${MUTED}; font-style: italic;` : undefined),
          cell(String(r.time ?? ''), base),
          cell(r.dist ? String(r.dist) : '-', base),
          cell(String(r.vmg ?? ''), base),
          cell(String(r.delta ?? ''), grey ? base : r.delta === 'Leader' ? `color: ${SUCCESS};` : undefined),
        ];
      }),
    ),
  );
}

function finishedCard(e: FleetEntry, ctx: CardContext): VElement {
  const dnf = e.isDNF === true;
  const colour = dnf ? DANGER : SUCCESS;
  // The ranking's place, unique across the cards; the finishing place where nothing ranked the entry.
  const placeNo = e.rank || e.finishRank || 1;
  let after: VNode[];
  if (dnf) after = [h('span', { style: `color: ${DANGER};` }, 'Short Course')];
  else if (placeNo === 1) after = ['Winner'];
  else after = [`+${fixed(e.finishDeltaMeters, 0)}m`, ...gapTime(formatGapTime(e.finishDeltaSeconds))];
  const tint = dnf
    ? ctx.chosen ? 'rgba(239, 68, 68, 0.22)' : 'rgba(239, 68, 68, 0.08)'
    : ctx.chosen ? 'rgba(16, 185, 129, 0.22)' : 'rgba(16, 185, 129, 0.08)';
  return h(
    'div',
    { class: 'device-card', style: `border-left: 3px solid ${colour}; background: ${tint};` },
    h(
      'div',
      { class: 'device-header', style: HEADER_ROW },
      h('h3', { class: 'device-title', style: `color: ${colour};` }, compBox(ctx), `${dnf ? 'DNF' : `#${placeNo}`} ${e.sail ?? ''}`),
      h('span', { style: `color: ${colour}; font-size: 0.75rem; font-weight: 700;` }, dnf ? 'DNF' : 'FINISHED'),
    ),
    h(
      'div',
      { class: 'device-stats' },
      tile('AFTER', ...after),
      tile('Mean mVMG', `${Math.abs(e.mVmg || 0).toFixed(2)} kts`),
      tile('Total Sailed', `${e.totalDistMeters || 0} m`),
      Array.isArray(e.legDebrief) ? debriefMatrix(e.legDebrief) : null,
    ),
  );
}

function racingFrame(e: FleetEntry, ctx: CardContext, tiles: VElement[]): VElement {
  const colour = e.color || ACCENT;
  const rank = e.rank ? `#${e.rank} ` : '';
  return h(
    'div',
    {
      class: 'device-card',
      style: `border-left: 3px solid ${colour}; background: ${ctx.chosen ? 'rgba(56, 189, 248, 0.14)' : 'rgba(0, 0, 0, 0.2)'};`,
    },
    h('div', { class: 'device-header' }, h('h3', { class: 'device-title', style: `color: ${colour};` }, compBox(ctx), `${rank}${e.sail ?? ''}`)),
    h('div', { class: 'device-stats' }, tiles),
  );
}

const sogCog = (e: FleetEntry): string => `${fixed(e.sog, 1)} kts / ${Math.round(e.cog || 0)}°`;

function preStartCard(e: FleetEntry, ctx: CardContext): VElement {
  const d = e.dtlLine;
  const dtl: VNode[] =
    typeof d === 'number' && Number.isFinite(d)
      ? d < 0
        ? [h('span', { style: `color: ${DANGER};` }, d.toFixed(1)), ' m']
        : [`${d.toFixed(1)} m`]
      : ['-'];
  return racingFrame(e, ctx, [tile('SOG / COG', sogCog(e)), tile('DTL', ...dtl)]);
}

function vmgTile(e: FleetEntry): VElement {
  let vmc: VNode;
  if (typeof e.vmc !== 'number' || !Number.isFinite(e.vmc)) vmc = '—';
  else if (e.vmc < 0) vmc = h('span', { style: `color: ${DANGER};`, title: 'Sailing away from the mark' }, `${MINUS}${Math.abs(e.vmc).toFixed(1)}`);
  else vmc = h('span', { title: 'Closing on the mark' }, e.vmc.toFixed(1));
  // The VMG is the last completed leg's: before the first mark there is none, but the VMC is shown all the same.
  if (e.vmg === null || e.vmg === undefined) return tile('VMG / VMC', h('span', { title: NO_LEG_VMG }, '—'), ' / ', vmc, ' kts');
  const legVmg = typeof e.legVmg === 'number' ? e.legVmg : e.vmg;
  const colour = e.vmg > 0 ? SUCCESS : e.vmg < 0 ? DANGER : 'inherit';
  return tile('VMG / VMC', h('span', { style: `color: ${colour};` }, `${Math.abs(legVmg).toFixed(1)} / `, vmc, ' kts'));
}

function racingCard(e: FleetEntry, ctx: CardContext): VElement {
  const leg = e.leg || 0;
  const distLabel = leg === 0 ? 'DTL' : leg >= 4 ? 'DTF' : 'DTM';
  const dist = leg === 0 ? '-' : `${fixed(e.dtm, 0)} m`;
  const gapLabel = ctx.leader?.leg === 5 ? 'Finish Delta' : 'LDR Delta';
  let gap: VNode[];
  if (!(leg > 0)) gap = ['-'];
  else if (e.rank === 1 || !ctx.leader) gap = [h('span', { style: `color: ${SUCCESS};` }, 'Leader')];
  else {
    const { metres, seconds } = gapOf(e, ctx.leader);
    gap = [`+${metres.toFixed(0)}m`, ...gapTime(formatGapTime(seconds))];
  }
  return racingFrame(e, ctx, [tile('SOG / COG', sogCog(e)), tile(distLabel, dist), tile(gapLabel, ...gap), vmgTile(e)]);
}

/** The card of one entry. */
export function cardTree(e: FleetEntry, ctx: CardContext): VElement {
  if (e.isMark || e.isRC) return markCard(e);
  if (e.leg === 5) return finishedCard(e, ctx);
  const beforeGun = !!ctx.gunTs && typeof ctx.clockTs === 'number' && ctx.clockTs < ctx.gunTs;
  if ((e.leg || 0) === 0 && beforeGun) return preStartCard(e, ctx);
  return racingCard(e, ctx);
}

/**
 * The head-to-head table of the chosen boats, in the order of the selection, at the playhead (ms); no nodes when none
 * is chosen. Places and gaps are the ones at the playhead: the build gives every boat its final place and margin as
 * soon as one boat has finished.
 */
export function comparisonGridTree(
  chosen: readonly FleetEntry[],
  playhead: number,
  sailedAt: (e: FleetEntry) => number | null = () => null,
): VNode[] {
  if (chosen.length === 0) return [];
  const cellStyle = 'padding: 3px 6px;';
  const row = (caption: string, cells: VNode[][]): VElement =>
    h('tr', null, h('td', { style: `color: var(--text-muted); ${cellStyle}` }, caption), cells.map((c) => h('td', { style: cellStyle }, ...c)));
  const placeOf = (e: FleetEntry): number => e.rank || (finishedAt(e, playhead) ? e.finishRank || 0 : 0);
  const status = (e: FleetEntry): VNode[] => {
    if (placeOf(e) === 1) return [h('span', { style: `color: ${SUCCESS};` }, finishedAt(e, playhead) ? 'WINNER' : 'Leader')];
    const gap = gapAtPlayhead(e, playhead);
    if (!gap || !gap.metres) return ['-'];
    const metres = `+${fixed(gap.metres, 0)}m`;
    return gap.seconds === null ? [metres] : [`${metres} `, h('small', null, `(+${Math.round(gap.seconds)}s)`)];
  };
  const legs = new Map<number, string>();
  for (const e of chosen) {
    for (const r of legRowsAt(e, playhead)) if (typeof r.leg === 'number' && !legs.has(r.leg)) legs.set(r.leg, r.name);
  }
  const legRows = [...legs.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([leg, name]) =>
      row(
        `Leg ${leg} (${name})`,
        chosen.map((e) => {
          const r = legRowsAt(e, playhead).find((x) => x.leg === leg);
          if (!r) return ['-'];
          const est = r.witnessed === false;
          const grey = est ? `color: ${MUTED};` : undefined;
          return [
            h('div', { style: grey }, `${r.time} · `, h('span', { style: `color: ${est ? MUTED : SUCCESS};` }, String(r.vmg ?? ''))),
            h('div', { style: `${grey ?? ''} font-size: 0.75em;` }, `${r.dist ?? ''}${r.delta ? ` (${r.delta})` : ''}${est ? ' (est)' : ''}`),
          ];
        }),
      ),
    );
  return [
    h(
      'div',
      { style: `background: ${BG_DEEP}; border: 1px solid var(--border); border-radius: 8px; padding: 10px; margin-bottom: 12px;` },
      h(
        'div',
        { style: `${HEADER_ROW} margin-bottom: 8px;` },
        h('strong', null, `🏁 Head-to-Head Comparison (${chosen.length})`),
        h(
          'button',
          {
            type: 'button',
            class: 'comparison-clear-btn',
            style: `background: ${DANGER}; color: #fff; border: none; border-radius: 4px; padding: 3px 10px; cursor: pointer; font-weight: 700;`,
          },
          '✕ CLEAR',
        ),
      ),
      h(
        'div',
        { style: 'overflow-x: auto;' },
        h(
          'table',
          { style: 'width: 100%; border-collapse: collapse; font-size: 0.78rem;' },
          h(
            'thead',
            null,
            h(
              'tr',
              null,
              h('th', { style: 'text-align: left; color: var(--text-muted); padding: 4px 6px;' }, 'METRIC / LEG'),
              chosen.map((e) => {
                const colour = e.color || ACCENT;
                return h(
                  'th',
                  { style: `color: #fff; border-bottom: 2px solid ${colour}; padding: 4px 6px;` },
                  h('span', { style: `color: ${colour};` }, `#${placeOf(e) || '-'} ${e.sail ?? ''}`),
                );
              }),
            ),
          ),
          h(
            'tbody',
            null,
            row('Mean mVMG', chosen.map((e) => {
              const mean = meanVmgAt(e, playhead);
              return [mean === null ? '-' : `${Math.abs(mean).toFixed(2)} kts`];
            })),
            row('Total Distance Sailed', chosen.map((e) => [`${Math.round(sailedMetresShown(e, playhead, () => sailedAt(e)))} m`])),
            row('Finish Status / Delta', chosen.map(status)),
            legRows,
          ),
        ),
      ),
    ),
  ];
}
