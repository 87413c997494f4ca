// Runs in a worker beside the page: reads a workbook's bytes into the rows of its sheets, or answers the refusal.
import { readReportSheets, type ReportWorkerAnswer } from './event-report';

const scope = self as unknown as { onmessage: ((e: MessageEvent<Uint8Array>) => void) | null; postMessage(a: ReportWorkerAnswer): void };

scope.onmessage = async (e) => {
  let answer: ReportWorkerAnswer;
  try {
    answer = { sheets: await readReportSheets(e.data) };
  } catch (err) {
    answer = { error: err instanceof Error ? err.message : String(err) };
  }
  scope.postMessage(answer);
};
