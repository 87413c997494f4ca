// Milestone markers over the time slider: the race's named moments (pre-start, gun, roundings, finishes, session
// ends, marked race starts) as red bars; hovering names one, a click jumps there and flies the map to the leader.
import { escapeHtml } from '../core/html';
import type { RaceMilestone, TimeRange } from '../playback/types';

/** Where a milestone sits along the slider, in per cent of its width, held within 0 to 100. */
export function milestonePercent(ts: number, range: TimeRange): number {
  const p = ((ts - range.min) / (range.max - range.min)) * 100;
  return Math.min(100, Math.max(0, p));
}

const DOT =
  'position: absolute; top: 50%; width: 16px; height: 26px; transform: translate(-50%, -50%); box-sizing: border-box; ' +
  'background: #ef4444; border: 2px solid #fff; border-radius: 5px; box-shadow: 0 1px 4px rgba(0, 0, 0, 0.6); ' +
  'pointer-events: auto; cursor: pointer;';

/** The markers' markup, or null when there is nothing to place (the markers in place then stay). */
export function milestoneMarkup(milestones: readonly RaceMilestone[] | null | undefined, range: TimeRange | null | undefined): string | null {
  if (!milestones || !range || !(range.max > range.min)) return null;
  return milestones
    .map((m) => {
      const ts = Number(m.ts);
      return (
        `<div class="milestone-dot" data-name="${escapeHtml(m.name)}" data-ts="${escapeHtml(ts)}" ` +
        `style="${DOT} left: ${milestonePercent(ts, range)}%;"></div>`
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
export const TOOLTIP_STYLE =
  'position: absolute; top: 20px; transform: translateX(-50%); padding: 3px 8px; border-radius: 6px; white-space: nowrap; ' +
  'background: var(--accent, #38bdf8); color: #0f172a; font-size: 0.72rem; font-weight: 700; pointer-events: none; z-index: 3;';

export interface MilestoneMarkersDeps {
  markers: HTMLElement;
  tooltip: HTMLElement;
  /** Seeks the playback service; nothing without it. */
  seek: (ts: number) => void;
  /** Flies the map to the leader at the time of the click. */
  zoomToLeader: () => void;
}

export class MilestoneMarkers {
  private markup = '';

  constructor(private readonly deps: MilestoneMarkersDeps) {
    deps.markers.style.cssText = MARKERS_STYLE;
    deps.tooltip.style.cssText = `${TOOLTIP_STYLE} display: none;`;
  }

  /** Replaces the markers when their markup changed. */
  render(milestones: readonly RaceMilestone[] | null | undefined, range: TimeRange | null | undefined): void {
    const markup = milestoneMarkup(milestones, range);
    if (markup === null || markup === this.markup) return;
    this.markup = markup;
    const { markers, tooltip } = this.deps;
    markers.innerHTML = markup;
    for (const dot of Array.from(markers.children) as HTMLElement[]) {
      dot.addEventListener('mouseenter', () => {
        tooltip.textContent = dot.dataset.name ?? '';
        tooltip.style.left = dot.style.left;
        tooltip.style.transform = edgeAnchor(dot.style.left);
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
