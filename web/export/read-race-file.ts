// Reading a race file from its bytes, for files too large to become one JavaScript string (an indented race of a
// large fleet at 5 Hz passes a gigabyte): the engine cuts out the fix lists and telemetry rows, JSON.parse reads the
// rest, and the bulk comes back as the same records JSON.parse would have made. The engine reads the bytes a window
// at a time and hands each list over in parts, so that neither side holds a second copy of the file.
import { RACE_FILE_BULK } from '../engine/export';
import { addPart, parseWithBulks, type BulkCollector } from '../core/bulk-json';

/** A bulk array as the list of records JSON.parse would have made, built part by part. */
const recordList = (): BulkCollector => {
  const out: unknown[] = [];
  return { add: (part, texts, shapes) => addPart(part, texts, shapes, out), done: () => out };
};

/** The parsed file, as JSON.parse of its text would give it; throws a SyntaxError where the text is not JSON. */
export function parseRaceFile(bytes: Uint8Array): unknown {
  return parseWithBulks(bytes, RACE_FILE_BULK, recordList, 'Not a JSON race file');
}
