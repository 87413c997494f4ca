// The standings modal's content as data: which entries are boats and marks, the boats' order and texts, the course
// distances read back from the live panel, and the tab-separated text the Copy button puts on the clipboard. The
// modal is a snapshot, so all of it is computed once when it opens.
import { isNum } from '../core/numbers';
import type { Fleet, FleetEntry, LegDebriefRow } from '../core/race-records';
import { finishedAt, gapAtPlayhead, legRowsAt, meanVmgAt, sailedMetresShown } from './fleet-ranking';

/** Labels that name a mark or committee boat for the standings (not the fleet panel's list: no "Pin", no "Mark "). */
const NOT_BOAT_LABELS: ReadonlySet<string> = new Set([
  'Race Committee',
  'Start Committee',
  'Pin end',
  'Top Mark',
  'Offset Mark',
  'Left Gate',
  'Right Gate',
]);
const NOT_BOAT_PARTS = ['Offset', 'Gate', 'Committee', 'Repeater'];

/** The entry is listed as a boat in the standings: no mark, committee boat, coach or mark-like label. */
export function isStandingsBoat(e: FleetEntry): boolean {
  if (e.isMark || e.isRC || e.semanticRole === 'coach') return false;
  const label = e.sail ?? '';
  return !NOT_BOAT_LABELS.has(label) && !NOT_BOAT_PARTS.some((p) => label.includes(p));
}

/** Finished boats first by place, then by leg and distance to the next mark; stale boats are not set apart. */
const STANDINGS_FINISHED_BASE = -1000000;
const UNPLACED_FINISH = 999;
const LEG_WEIGHT_M = 10000;

export function standingsKey(e: FleetEntry, playhead: number): number {
  if (finishedAt(e, playhead)) return STANDINGS_FINISHED_BASE + (e.finishRank || UNPLACED_FINISH);
  return (10 - (e.leg || 0)) * LEG_WEIGHT_M + (e.dtm || 0);
}

export interface StandingsMark {
  sail: string;
  lat: string;
  lon: string;
}

export interface StandingsRow {
  /** Place from 1, counted over every listed boat (a stale boat takes one too). */
  place: number;
  rankText: string;
  sail: string;
  statusText: string;
  vmgText: string;
  distText: string;
  dnf: boolean;
  stale: boolean;
  legs: readonly LegDebriefRow[];
}

const coord = (v: unknown): string => (isNum(v) ? v.toFixed(5) : '-');

/** Marks and committee boats in map order, with positions to five decimals. */
export function standingsMarks(fleet: Fleet): StandingsMark[] {
  const marks: StandingsMark[] = [];
  for (const label in fleet) {
    const e = fleet[label];
    if (e && (e.isMark || e.isRC)) marks.push({ sail: e.sail ?? '', lat: coord(e.lat), lon: coord(e.lon) });
  }
  return marks;
}

/** The gap at the playhead, as the cards and the comparison grid show it. */
function gapText(e: FleetEntry, playhead: number): string {
  const gap = gapAtPlayhead(e, playhead);
  return gap ? `+${Math.round(gap.metres)}m` : '-';
}

function vmgText(e: FleetEntry, playhead: number): string {
  const mean = meanVmgAt(e, playhead);
  if (mean !== null) return `${mean.toFixed(2)} kts`;
  if (isNum(e.vmg)) return `${Math.abs(isNum(e.legVmg) && e.legVmg !== 0 ? e.legVmg : e.vmg).toFixed(2)} kts`;
  return '-';
}

/**
 * The listed boats in standings order with their texts. `sailedAt` gives a boat's metres sailed by the playhead,
 * or null where it cannot tell; a boat finished by then shows its whole race.
 */
export function standingsRows(
  fleet: Fleet,
  playhead: number,
  sailedAt: (e: FleetEntry) => number | null = () => null,
): StandingsRow[] {
  const boats: FleetEntry[] = [];
  for (const label in fleet) if (fleet[label] && isStandingsBoat(fleet[label])) boats.push(fleet[label]);
  const keyed = boats.map((e, i) => ({ e, i, key: standingsKey(e, playhead) }));
  keyed.sort((a, b) => a.key - b.key || a.i - b.i);
  return keyed.map(({ e }, t) => {
    const place = t + 1;
    const dnf = e.isDNF === true;
    const stale = !e.finishTs && e.isStale === true;
    let status: string;
    if (dnf) status = 'SHORT COURSE';
    else if (stale) status = e.secondsSincePing ? `NO SIGNAL (${Math.round(e.secondsSincePing / 60)} min)` : 'NO SIGNAL';
    // The first boat has won only once it has finished; until then it leads.
    else if (place === 1) status = finishedAt(e, playhead) ? 'WINNER' : 'Leader';
    else status = gapText(e, playhead);
    return {
      place,
      rankText: dnf ? 'DNF' : stale ? '—' : `#${place}`,
      sail: e.sail ?? '',
      statusText: status,
      vmgText: vmgText(e, playhead),
      distText: `${Math.round(sailedMetresShown(e, playhead, () => sailedAt(e)))} m`,
      dnf,
      stale,
      legs: legRowsAt(e, playhead),
    };
  });
}

export interface DistanceRow {
  label: string;
  value: string;
}

/** The rows of the live panel's course distances: each element holding exactly a label and a bold value. */
export function readDistanceRows(content: Element | null): DistanceRow[] {
  if (!content) return [];
  const rows: DistanceRow[] = [];
  for (const el of Array.from(content.querySelectorAll('*'))) {
    const kids = el.children;
    if (kids.length === 2 && kids[0].children.length === 0 && kids[1].children.length === 0) {
      rows.push({ label: kids[0].textContent ?? '', value: kids[1].textContent ?? '' });
    }
  }
  return rows;
}

/** The race label as the live panel's selector shows it, with its icon and notes. */
export function raceLabelOf(selector: Element | null): string {
  const select = selector as HTMLSelectElement | null;
  const option = select && select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
  return option ? (option.textContent ?? '') : 'Race 1';
}

/** A tab or line break inside a field would shift the pasted columns and rows. */
const field = (text: unknown): string => String(text ?? '').replace(/[\t\r\n]+/g, ' ');

/** A spreadsheet runs a pasted cell that begins with "=", "+", "-" or "@" as a formula; plain numbers and the "-"
 * placeholder are no formula. */
const readAsFormula = (t: string): boolean => /^[=+\-@]/.test(t) && t !== '-' && !/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t);

/** A label from the feed (a sail label "=HYPERLINK(…)" would be live) gets the apostrophe that marks text. */
const labelCell = (text: unknown): string => {
  const t = field(text);
  return readAsFormula(t) ? `'${t}` : t;
};

/** A word joiner: no width, no break, and no formula can start with it. */
const WORD_JOINER = '\u2060';

/** One of our own figures ("+78m"): led by a word joiner, so a spreadsheet keeps it as text and a mail reader
 * shows it as it is. */
const figureCell = (text: unknown): string => {
  const t = field(text);
  return readAsFormula(t) ? `${WORD_JOINER}${t}` : t;
};

export interface CopyTextInput {
  division: string | null | undefined;
  raceLabel: string;
  distances: readonly DistanceRow[];
  marks: readonly StandingsMark[];
  rows: readonly StandingsRow[];
}

/** The standings as tab-separated lines for pasting into a spreadsheet. */
export function standingsCopyText(input: CopyTextInput): string {
  const lines: string[] = [];
  const row = (...cells: unknown[]): void => {
    lines.push(cells.map(figureCell).join('\t'));
  };
  lines.push(`--- ${field(input.division || 'REGATTA')} | ${field(input.raceLabel.toUpperCase())} ---`);
  lines.push('');
  lines.push('COURSE DISTANCES:');
  for (const d of input.distances) lines.push(`${field(d.label)} ${field(d.value)}`);
  lines.push('');
  lines.push('MARK DEFINITIONS & POSITIONS:');
  row('Mark Name', 'Latitude', 'Longitude');
  for (const m of input.marks) row(labelCell(m.sail), m.lat, m.lon);
  lines.push('');
  lines.push('--- FLEET STANDINGS ---');
  row('Rank', 'Sail Number', 'Status / Gap', 'Mean mVMG', 'Sailed Distance', 'Leg Breakdown');
  for (const r of input.rows) {
    const legs = r.legs.map((l) => `[${field(l.name)}: ${field(l.time)}, ${field(l.dist || '-')}, ${field(l.vmg)}] `).join('');
    row(r.rankText, r.sail ? labelCell(r.sail) : '-', r.statusText, r.vmgText, r.distText, legs);
  }
  return lines.map((l) => `${l}\n`).join('');
}
