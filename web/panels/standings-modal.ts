// The full-fleet standings modal: a snapshot of the standings, the course distances and the mark positions at the
// moment it opens, with buttons that save the standings as a workbook, a web page or a printable report, or copy
// them as tab-separated text. Texts from the feed are set as texts, never parsed as markup.
import type { StateStore } from '../core/state-store';
import { sailedByEntry } from '../playback/sailed-distance';
import type { BoatTrack, Fleet } from '../core/race-records';
import { playheadOf } from './fleet-ranking';
import {
  raceLabelOf,
  readDistanceRows,
  standingsCopyText,
  standingsMarks,
  standingsRows,
  type StandingsRow,
} from './standings-rows';
import { h, patchTree, type VElement, type VNode } from '../ui/vdom';
import { warnOnce } from '../core/log';
import {
  ACCENT,
  BG_DARK,
  BG_DEEP,
  BG_PANEL,
  BORDER,
  CAUTION,
  DANGER,
  DANGER_STRONG,
  FAINT,
  GOLD,
  LIGHT_TEXT,
  MUTED,
  SOFT_TEXT,
  SUCCESS,
  WHITE,
} from '../ui/palette';

/**
 * The standings reports. Each may return a promise; it resolves false or "cancelled" when it declined (no fleet, the
 * save cancelled; it told the user itself) and anything else once the file is written. A report the page does not
 * have yet is left out and its button stays disabled.
 */
export interface StandingsExports {
  exportStandingsXlsx?(): unknown;
  exportStandingsHtml?(): unknown;
  exportStandingsPdf?(): unknown;
}

export interface StandingsModalDeps {
  store: Pick<StateStore, 'get'>;
  /** The playhead, and the built tracks by device id for the metres sailed by then. */
  streamService: { currentTs: number; boatTracks?: Record<string, BoatTrack> } | null;
  document: Document;
  exports: StandingsExports | null;
  clipboard: () => Pick<Clipboard, 'writeText'> | null | undefined;
  alert: (message: string) => void;
  setTimeout?: (callback: () => void, ms: number) => unknown;
  console?: Pick<Console, 'error'>;
}

export const MODAL_ID = 'full-fleet-modal';
/** How long a report button's result label stays (ms). */
export const REPORT_LABEL_HOLD_MS = 2200;
/** How long the copy button's result label stays (ms). */
export const COPY_LABEL_HOLD_MS = 2000;

const MONO = 'font-family: ui-monospace, SFMono-Regular, Menlo, monospace;';

interface ReportButton {
  id: string;
  label: string;
  title: string;
  method: keyof StandingsExports;
  /** Name in the failure texts. */
  kind: string;
  /** The printable report keeps its label. */
  busyLabels: boolean;
}

const REPORT_BUTTONS: readonly ReportButton[] = [
  {
    id: 'btn-export-xlsx',
    label: '📊 Export Excel',
    title:
      'Save the standings, every leg, the start data and the course as an Excel file. Numbers are written as numbers, so you can sort and chart them.',
    method: 'exportStandingsXlsx',
    kind: 'Excel',
    busyLabels: true,
  },
  {
    id: 'btn-export-html',
    label: '🌐 Export HTML',
    title:
      'Save the same report as a single web page. Opens on any computer without Selvane, and can be emailed as one attachment.',
    method: 'exportStandingsHtml',
    kind: 'HTML',
    busyLabels: true,
  },
  {
    id: 'btn-export-pdf',
    label: '🖨️ Export PDF',
    title: 'Open a clean printable report. Choose “Save as PDF” — the file is already named for this race.',
    method: 'exportStandingsPdf',
    kind: 'PDF',
    busyLabels: false,
  },
];

const BUTTON_STYLE =
  `padding: 7px 12px; border-radius: 6px; border: 1px solid ${BORDER}; background: ${BG_PANEL}; color: ${LIGHT_TEXT}; ` +
  'font-weight: 600; cursor: pointer; font-size: 0.8rem;';

const declined = (result: unknown): boolean => result === false || result === 'cancelled';

function card(title: string, extra: VNode | null, ...body: VNode[]): VElement {
  return h(
    'div',
    { style: `flex: 1 1 320px; min-width: 320px; background: ${BG_DARK}; border: 1px solid ${BG_PANEL}; border-radius: 10px; padding: 14px;` },
    h('div', { style: 'display: flex; justify-content: space-between; align-items: baseline; margin-bottom: 8px;' }, h('strong', null, title), extra),
    ...body,
  );
}

function marksTable(marks: ReturnType<typeof standingsMarks>): VElement {
  const th = (t: string): VElement => h('th', { style: `text-align: left; padding: 4px 6px; color: ${MUTED};` }, t);
  return h(
    'table',
    { style: 'width: 100%; border-collapse: collapse; font-size: 0.8rem;' },
    h('thead', null, h('tr', null, th('Mark Name'), th('Latitude'), th('Longitude'))),
    h(
      'tbody',
      null,
      marks.length === 0
        ? h('tr', null, h('td', { colspan: '3', style: `padding: 6px; color: ${MUTED};` }, 'No marks defined'))
        : marks.map((m) =>
            h(
              'tr',
              null,
              h('td', { style: 'padding: 4px 6px;' }, m.sail),
              h('td', { style: `padding: 4px 6px; ${MONO}` }, m.lat),
              h('td', { style: `padding: 4px 6px; ${MONO}` }, m.lon),
            ),
          ),
    ),
  );
}

function legTable(r: StandingsRow): VElement {
  const th = (t: string): VElement => h('th', { style: `text-align: left; padding: 3px 6px; color: ${MUTED}; font-weight: 600;` }, t);
  const td = (t: string, style = ''): VElement => h('td', { style: `padding: 3px 6px; ${style}` }, t);
  return h(
    'tr',
    { class: 'leg-subrow', style: `background: ${BG_DEEP};` },
    h(
      'td',
      { colspan: '5', style: 'padding: 6px 12px 10px 40px;' },
      h('div', { style: `font-size: 0.72rem; color: ${MUTED}; margin-bottom: 4px; text-transform: uppercase;` }, 'Leg Performance Breakdown'),
      h(
        'table',
        { style: 'width: 100%; border-collapse: collapse; font-size: 0.75rem;' },
        h('thead', null, h('tr', null, th('Leg'), th('Time'), th('Distance'), th('VMG'), th('Gap'))),
        h(
          'tbody',
          null,
          r.legs.map((l) =>
            h(
              'tr',
              null,
              td(String(l.name ?? '')),
              td(String(l.time ?? ''), MONO),
              td(l.dist ? String(l.dist) : '-', MONO),
              td(String(l.vmg ?? ''), MONO),
              td(String(l.delta ?? ''), l.delta === 'Leader' ? `color: ${GOLD};` : ''),
            ),
          ),
        ),
      ),
    ),
  );
}

function standingsTable(rows: readonly StandingsRow[]): VElement {
  const th = (t: string): VElement =>
    h('th', { style: `position: sticky; top: 0; background: ${BG_PANEL}; text-align: left; padding: 8px; color: ${SOFT_TEXT}; z-index: 1;` }, t);
  const body: VElement[] = [];
  rows.forEach((r, i) => {
    const first = r.place === 1;
    const rankColour = r.stale ? FAINT : first ? GOLD : ACCENT;
    const statusColour = r.dnf ? DANGER : r.stale ? CAUTION : first ? GOLD : SUCCESS;
    body.push(
      h(
        'tr',
        { class: 'standings-row', style: `background: ${i % 2 === 0 ? BG_DARK : '#162032'};${r.stale ? ' opacity: 0.5;' : ''}` },
        h('td', { style: `padding: 8px; font-weight: 700; color: ${rankColour};` }, r.rankText),
        h('td', { style: `padding: 8px; font-weight: 600; color: ${r.stale ? MUTED : WHITE};` }, r.sail),
        h('td', { style: `padding: 8px; font-weight: 700; color: ${statusColour};` }, r.statusText),
        h('td', { style: `padding: 8px; ${MONO}` }, r.vmgText),
        h('td', { style: `padding: 8px; ${MONO}` }, r.distText),
      ),
    );
    if (r.legs.length > 0) body.push(legTable(r));
  });
  return h(
    'div',
    { style: `flex: 1 1 auto; overflow: auto; border: 1px solid ${BG_PANEL}; border-radius: 10px;` },
    h(
      'table',
      { id: 'full-fleet-standings-table', style: 'width: 100%; border-collapse: collapse; font-size: 0.85rem;' },
      h('thead', null, h('tr', null, th('Rank'), th('Sail Number'), th('Finish / Gap'), th('Mean mVMG'), th('Sailed Distance'))),
      h('tbody', null, body),
    ),
  );
}

/**
 * Builds and shows the modal; a modal already open is removed first. Returns the new modal element.
 */
export function openStandingsModal(deps: StandingsModalDeps): HTMLElement {
  const doc = deps.document;
  const s = deps.store;
  const later = deps.setTimeout ?? ((cb: () => void, ms: number) => globalThis.setTimeout(cb, ms));
  const log = deps.console ?? console;
  doc.getElementById(MODAL_ID)?.remove();

  const fleet: Fleet = s.get('fleet') ?? {};
  const playhead = playheadOf(deps.streamService?.currentTs, s.get('raceInfo')?.currentTs);
  const raceLabel = raceLabelOf(doc.getElementById('ls-race-selector'));
  const division = s.get('division');
  const marks = standingsMarks(fleet);
  const rows = standingsRows(fleet, playhead, sailedByEntry(deps.streamService?.boatTracks, s.get('raceInfo')?.gunTs, playhead));
  const distContent = doc.getElementById('ls-dist-content');
  const distances = readDistanceRows(distContent);
  const count = rows.length;

  const buttons = [
    h('button', { type: 'button', id: 'btn-toggle-legs', style: BUTTON_STYLE }, '▲ Collapse Leg Details'),
    REPORT_BUTTONS.map((b) => h('button', { type: 'button', id: b.id, title: b.title, style: BUTTON_STYLE }, b.label)),
    h('button', { type: 'button', id: 'btn-copy-standings', title: 'Copy the table to the clipboard for pasting', style: BUTTON_STYLE }, '📋 Copy'),
    h(
      'button',
      { type: 'button', id: 'btn-close-standings', style: `${BUTTON_STYLE} background: ${DANGER_STRONG}; border-color: ${DANGER_STRONG}; color: #fff;` },
      '✕ Close',
    ),
  ];

  const tree = h(
    'div',
    {
      style:
        'width: 100%; max-width: 950px; height: 88vh; margin: 0 auto; display: flex; flex-direction: column; gap: 14px; ' +
        `background: #0b1120; border: 1px solid ${BG_PANEL}; border-radius: 14px; padding: 18px; color: ${LIGHT_TEXT}; box-sizing: border-box;`,
    },
    h(
      'div',
      { class: 'modal-no-print' },
      h('h2', { style: 'margin: 0 0 6px; font-size: 1.2rem;' }, `${division || 'Regatta'} | Full Fleet Standings & Analytics`),
      h(
        'div',
        { style: `display: flex; justify-content: space-between; flex-wrap: wrap; gap: 8px; font-size: 0.82rem; color: ${MUTED};` },
        h('span', null, 'Active Session: ', h('span', { style: `color: ${CAUTION};` }, raceLabel), ` | Fleet: ${count} boats`),
        h('span', { style: `color: ${ACCENT};` }, `↓ Scroll down inside table for all ${count} boats`),
      ),
      h('div', { style: 'display: flex; flex-wrap: wrap; gap: 8px; margin-top: 10px;' }, buttons),
    ),
    h(
      'div',
      { style: 'display: flex; flex-wrap: wrap; gap: 14px;' },
      card(
        '📍 Course Distances',
        h('span', { style: `color: ${CAUTION}; font-size: 0.8rem;` }, raceLabel),
        distances.length === 0
          ? h('div', { style: `color: ${MUTED}; font-size: 0.82rem;` }, 'No course distance data loaded')
          : h('div', { class: 'standings-distances', style: 'font-size: 0.82rem;' }),
      ),
      card('🧭 Mark Definitions & Positions', null, marksTable(marks)),
    ),
    standingsTable(rows),
  );

  const modal = doc.createElement('div');
  modal.id = MODAL_ID;
  modal.style.cssText =
    'position: fixed; inset: 0; z-index: 99999; background: rgba(11, 17, 32, 0.95); padding: 30px; overflow: auto; box-sizing: border-box;';
  patchTree(modal, tree);
  // The live panel's rows are page nodes already: copy them as they stand.
  const distHolder = modal.querySelector('.standings-distances');
  if (distHolder && distContent) for (const child of Array.from(distContent.childNodes)) distHolder.appendChild(child.cloneNode(true));
  doc.body.appendChild(modal);

  const byId = <T extends HTMLElement>(id: string): T => modal.querySelector(`#${id}`) as T;

  byId<HTMLButtonElement>('btn-close-standings').addEventListener('click', () => modal.remove());

  const toggle = byId<HTMLButtonElement>('btn-toggle-legs');
  let collapsed = false;
  toggle.addEventListener('click', () => {
    collapsed = !collapsed;
    for (const sub of Array.from(modal.querySelectorAll<HTMLElement>('.leg-subrow'))) sub.style.display = collapsed ? 'none' : 'table-row';
    toggle.textContent = collapsed ? '▼ Expand Leg Details' : '▲ Collapse Leg Details';
  });

  for (const spec of REPORT_BUTTONS) {
    const button = byId<HTMLButtonElement>(spec.id);
    const run = deps.exports?.[spec.method];
    if (typeof run !== 'function') {
      // The report is not in this build yet.
      button.disabled = true;
      button.style.opacity = '0.45';
      button.style.cursor = 'not-allowed';
      continue;
    }
    button.addEventListener('click', () => void runReport(button, spec, () => run.call(deps.exports), deps.alert, later, log));
  }

  const copy = byId<HTMLButtonElement>('btn-copy-standings');
  copy.addEventListener('click', () => {
    const text = standingsCopyText({ division, raceLabel, distances, marks, rows });
    void copyText(copy, text, deps.clipboard, later);
  });
  return modal;
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

async function runReport(
  button: HTMLButtonElement,
  spec: ReportButton,
  run: () => unknown,
  alert: (m: string) => void,
  later: (cb: () => void, ms: number) => unknown,
  log: Pick<Console, 'error'>,
): Promise<void> {
  const restore = (): void => {
    button.textContent = spec.label;
    button.disabled = false;
  };
  if (spec.busyLabels) {
    button.textContent = '⏳ Building…';
    button.disabled = true;
  }
  try {
    const result = await run();
    if (!spec.busyLabels) return;
    if (declined(result)) {
      // The report told the user why; the button claims nothing.
      restore();
      return;
    }
    button.textContent = '✓ Saved';
  } catch (err) {
    log.error(`${spec.kind} export failed:`, err);
    alert(`${spec.kind} export failed: ${errorText(err)}`);
    if (!spec.busyLabels) return;
    button.textContent = '✕ Failed';
  }
  later(restore, REPORT_LABEL_HOLD_MS);
}

/** Copies and says so only once the clipboard took the text; a refused or missing clipboard shows the failure. */
async function copyText(
  button: HTMLButtonElement,
  text: string,
  clipboard: StandingsModalDeps['clipboard'],
  later: (cb: () => void, ms: number) => unknown,
): Promise<void> {
  try {
    const cb = clipboard();
    if (!cb) throw new Error('no clipboard');
    await cb.writeText(text);
    button.textContent = '✓ Copied!';
  } catch (err) {
    warnOnce('standings-modal.copy', 'Standings: copying to the clipboard failed', err);
    button.textContent = '✕ Copy failed';
  }
  later(() => {
    button.textContent = '📋 Copy';
  }, COPY_LABEL_HOLD_MS);
}
