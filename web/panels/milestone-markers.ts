// Milestone markers over the time slider: the race's named moments (pre-start, gun, roundings, finishes, session
// ends, marked race starts) as red bars; hovering names one, a click jumps there and flies the map to the leader.
import { escapeHtml } from '../core/html';
import type { RaceMilestone, TimeRange } from '../core/race-records';
import { ACCENT, BG_DARK, DANGER } from '../ui/palette';

/** Where a milestone sits along the slider, in per cent of its width, held within 0 to 100. */
export function milestonePercent(ts: number, range: TimeRange): number {
  const p = ((ts - range.min) / (range.max - range.min)) * 100;
  return Math.min(100, Math.max(0, p));
}

// The markers stand in a strip above the track, clear of the thumb, so a press on the thumb always grabs it (every
// race opens with the playhead on its "Pre-Start" marker) and a marker is still there to point at.
/** The marker's height; the strip above the track is this tall plus the thumb's reach above the track (px). */
const MARKER_HEIGHT_PX = 26;
const THUMB_REACH_PX = 10;
/** The thumb's centre runs from half a thumb inside the slider's ends, and the slider sits this far inside its
 * block (the block's side padding): a marker sits where the thumb's centre is at its time (px). */
const TRACK_INSET_PX = 8 + 10;
/** The slider block: the strip for the markers above the track. */
export const SLIDER_BLOCK_STYLE = `position: relative; padding-top: ${MARKER_HEIGHT_PX + THUMB_REACH_PX}px;`;

/** A marker's `left` for a position in per cent of the track. */
export function trackLeft(pct: number): string {
  return `calc(${TRACK_INSET_PX}px + (100% - ${2 * TRACK_INSET_PX}px) * ${pct / 100})`;
}

const DOT =
  `position: absolute; top: 0; width: 16px; height: ${MARKER_HEIGHT_PX}px; transform: translateX(-50%); box-sizing: border-box; ` +
  `background: ${DANGER}; border: 2px solid #fff; border-radius: 5px; box-shadow: 0 1px 4px rgba(0, 0, 0, 0.6); ` +
  'pointer-events: auto; cursor: pointer;';

/** Markers closer than their width (a long race puts "Pre-Start" and "Start Gun" side by side) narrow to keep a
 * gap, still centred on their time; empty for a marker with room. */
function crowdedWidth(pcts: readonly number[], i: number): string {
  let near = Infinity;
  pcts.forEach((p, j) => {
    if (j !== i) near = Math.min(near, Math.abs(p - pcts[i]));
  });
  if (near >= 10) return '';
  return ` width: min(16px, max(6px, (100% - ${2 * TRACK_INSET_PX}px) * ${near / 100} - 6px));`;
}

/** The markers' markup, or null when there is nothing to place (the markers in place then stay). */
export function milestoneMarkup(milestones: readonly RaceMilestone[] | null | undefined, range: TimeRange | null | undefined): string | null {
  if (!milestones || !range || !(range.max > range.min)) return null;
  const pcts = milestones.map((m) => milestonePercent(Number(m.ts), range));
  return milestones
    .map((m, i) => {
      const ts = Number(m.ts);
      return (
        `<div class="milestone-dot" data-name="${escapeHtml(m.name)}" data-ts="${escapeHtml(ts)}" ` +
        `data-pct="${pcts[i]}" style="${DOT} left: ${trackLeft(pcts[i])};${crowdedWidth(pcts, i)}"></div>`
      );
    })
    .join('');
}

/**
 * The tip's shift: centred on a marker in the middle, flush with the track's start or end at the ends, so a tip
 * near an end is not cut off by the panel.
 */
export function edgeAnchor(left: string): string {
  const pct = Math.max(0, Math.min(100, parseFloat(left) || 0));
  return `translateX(-${pct}%)`;
}

export const MARKERS_STYLE = 'position: absolute; inset: 0; pointer-events: none; z-index: 2;';
/** The tip opens under the track, clear of the thumb and of the session row above the slider. */
export const TOOLTIP_STYLE =
  `position: absolute; top: ${MARKER_HEIGHT_PX + THUMB_REACH_PX + 20}px; transform: translateX(-50%); padding: 3px 8px; border-radius: 6px; white-space: nowrap; ` +
  `background: var(--accent, ${ACCENT}); color: ${BG_DARK}; font-size: 0.72rem; font-weight: 700; pointer-events: none; z-index: 3;`;

export interface MilestoneMarkersDeps {
  markers: HTMLElement;
  tooltip: HTMLElement;
  /** Seeks the playback service; nothing without it. */
  seek: (ts: number) => void;
  /** Flies the map to the leader at the time of the click. */
  zoomToLeader: () => void;
}

/** What the markers in place were made from: each milestone's name and time, and the slider's range. */
interface MarkersInput {
  names: unknown[];
  times: unknown[];
  min: number;
  max: number;
}

function sameInput(held: MarkersInput | null, milestones: readonly RaceMilestone[], range: TimeRange): boolean {
  if (!held || held.min !== range.min || held.max !== range.max || held.names.length !== milestones.length) return false;
  for (let i = 0; i < milestones.length; i++) {
    if (!Object.is(held.names[i], milestones[i].name) || !Object.is(held.times[i], milestones[i].ts)) return false;
  }
  return true;
}

export class MilestoneMarkers {
  private markup = '';
  private input: MarkersInput | null = null;

  constructor(private readonly deps: MilestoneMarkersDeps) {
    deps.markers.style.cssText = MARKERS_STYLE;
    deps.tooltip.style.cssText = `${TOOLTIP_STYLE} display: none;`;
  }

  /** Replaces the markers when their markup changed. */
  render(milestones: readonly RaceMilestone[] | null | undefined, range: TimeRange | null | undefined): void {
    // The panel draws on every clock step; the markup (quadratic in the milestones) is made only when they moved.
    if (milestones && range && sameInput(this.input, milestones, range)) return;
    const markup = milestoneMarkup(milestones, range);
    if (markup === null) return;
    this.input = {
      names: milestones!.map((m) => m.name),
      times: milestones!.map((m) => m.ts),
      min: range!.min,
      max: range!.max,
    };
    if (markup === this.markup) return;
    this.markup = markup;
    const { markers, tooltip } = this.deps;
    markers.innerHTML = markup;
    for (const dot of Array.from(markers.children) as HTMLElement[]) {
      dot.addEventListener('mouseenter', () => {
        tooltip.textContent = dot.dataset.name ?? '';
        tooltip.style.left = dot.style.left;
        tooltip.style.transform = edgeAnchor(`${dot.dataset.pct}%`);
        tooltip.style.display = 'block';
      });
      dot.addEventListener('mouseleave', () => {
        tooltip.style.display = 'none';
      });
      dot.addEventListener('click', (event) => {
        event.stopPropagation();
        this.deps.seek(Number(dot.dataset.ts));
        this.deps.zoomToLeader();
      });
    }
  }
}
