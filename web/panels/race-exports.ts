// The live stream panel's export buttons and the exporters behind them. The exporters arrive as one object; until
// the page has them the buttons stay disabled.
import type { PlaybackStreamService } from '../playback/stream-service';

/**
 * The exports of the race on screen. Each resolves with a result once its file is written, with nothing (undefined
 * or null) or "cancelled" when it declined (no race, no gun, the save or folder choice cancelled; it has told the
 * user itself), and with "failed" when the save failed and the user was told; it rejects on any other failure. An
 * export the page does not have yet is left out, and its button stays disabled.
 */
export interface RaceExports {
  exportRaceJSON?(service: PlaybackStreamService): Promise<unknown>;
  exportSelectedBoatsJSON?(service: PlaybackStreamService): Promise<unknown>;
  exportAllRacesJSON?(service: PlaybackStreamService): Promise<unknown>;
  exportForAI?(service: PlaybackStreamService): Promise<unknown>;
  exportStartWindow?(service: PlaybackStreamService): Promise<unknown>;
}

export type ExportMethod = keyof RaceExports;

export interface ExportButtonSpec {
  id: string;
  idle: string;
  busy: string;
  /** The label after the file was written, from the exporter's result. */
  success: (result: unknown) => string;
  /** How long the result or failure label stays (ms). */
  holdMs: number;
  /** The exporter's operation behind the button. */
  method: ExportMethod;
}

export const EXPORT_FAILED_LABEL = '❌ Export failed';
const MIB = 1048576;

export const EXPORT_BUTTONS: readonly ExportButtonSpec[] = [
  {
    id: 'ls-download-json-btn',
    idle: '📥 Export This Race (JSON)',
    busy: '⏳ Exporting...',
    success: () => '✅ Exported!',
    holdMs: 2000,
    method: 'exportRaceJSON',
  },
  {
    id: 'ls-download-selected-btn',
    idle: '⭐ Export Selected Boats (JSON)',
    busy: '⏳ Exporting selected...',
    success: () => '✅ Exported Selected!',
    holdMs: 2000,
    method: 'exportSelectedBoatsJSON',
  },
  {
    id: 'ls-download-all-btn',
    idle: '📦 Export All Races (JSON)',
    busy: '⏳ Exporting all races...',
    success: () => '✅ All races exported!',
    holdMs: 2000,
    method: 'exportAllRacesJSON',
  },
  {
    id: 'ls-download-ai-btn',
    idle: '🤖 Export for Selvane AI',
    busy: '⏳ Building AI export...',
    success: (r) => `✅ ${(Number((r as { bytes?: number }).bytes) / MIB).toFixed(1)} MB exported`,
    holdMs: 3000,
    method: 'exportForAI',
  },
  {
    id: 'ls-download-start-btn',
    idle: '🏁 Export Start Window (−2 → +10 min)',
    busy: '⏳ Cutting start window...',
    success: (r) => `✅ ${(r as { boats?: number }).boats} boats exported`,
    holdMs: 3000,
    method: 'exportStartWindow',
  },
];

/** The button has an exporter behind it. */
export function exportAvailable(exports: RaceExports | null | undefined, spec: ExportButtonSpec): boolean {
  return typeof exports?.[spec.method] === 'function';
}

export interface ExportRunDeps {
  exports: RaceExports;
  service: PlaybackStreamService;
  setTimeout: (callback: () => void, ms: number) => unknown;
  logError: (message: string, err: unknown) => void;
}

/**
 * One press of an export button: busy and disabled while the export runs; then the result label, or the failure
 * label after a throw, for the hold time; a declined export gives the idle label back at once, so the button never
 * claims a file that was not written.
 */
export async function runExportButton(button: HTMLButtonElement, spec: ExportButtonSpec, deps: ExportRunDeps): Promise<void> {
  button.textContent = spec.busy;
  button.disabled = true;
  const restore = (): void => {
    button.textContent = spec.idle;
    button.disabled = false;
  };
  let result: unknown;
  try {
    result = await deps.exports[spec.method]!(deps.service);
  } catch (err) {
    deps.logError('Export failed:', err);
    result = 'failed';
  }
  if (result === undefined || result === null || result === 'cancelled') {
    restore();
    return;
  }
  if (result === 'failed') {
    button.textContent = EXPORT_FAILED_LABEL;
    deps.setTimeout(restore, spec.holdMs);
    return;
  }
  button.textContent = spec.success(result);
  deps.setTimeout(restore, spec.holdMs);
}
