import { describe, expect, it } from 'vitest';
import { jsonOf, outlineTelemetryPage } from './telemetry-page';

const bytesOf = (text: string) => new TextEncoder().encode(text);

describe('outlineTelemetryPage', () => {
  // Each page laid out as a service or a hand might write it; the outline must say what JSON.parse says.
  const pages: [string, string][] = [
    ['as the service writes it', '{"Fields":["ts","sn"],"Rows":[[1000,"7"],[1001,"8"],[1002,"7"]]}'],
    ['spaced and broken over lines', '{\n  "Fields" : [ "ts", "sn" ] ,\n  "Rows" : [\n    [ 1000, "7" ] ,\n    [ 1001 , "8" ]\n  ]\n}\n'],
    ['rows before the fields, other members around', '{"note":{"a":[1,[2]]},"Rows":[[5,null],[6,true]],"Fields":["ts","x"],"n":-1.5e3}'],
    ['brackets, quotes and escapes inside texts', '{"Fields":["ts","t"],"Rows":[[1,"a]\\"],["],[9,"\\\\"],[2,"{\\u005d}"]]}'],
    ['lists and objects inside a row', '{"Fields":["ts","o"],"Rows":[[1,{"k":[1,2,{"z":"]"}]}],[2,[[3]]]]}'],
    ['a byte order mark before the text', '\uFEFF{"Fields":["ts"],"Rows":[[1],[2]]}'],
    ['no rows', '{"Fields":["ts"],"Rows":[]}'],
    ['no fields', '{"Rows":[[1],[2]]}'],
    ['an escaped member name', '{"Fi\\u0065lds":["ts"],"R\\u006fws":[[1],[2]]}'],
    ['rows that are not lists', '{"Fields":["ts"],"Rows":[{"ts":1},7,"x"]}'],
  ];
  it.each(pages)('gives what JSON.parse reads (%s)', (_name, text) => {
    const bytes = bytesOf(text);
    const parsed = JSON.parse(text.replace(/^\uFEFF/, '')) as { Fields?: unknown; Rows: unknown[] };
    const outline = outlineTelemetryPage(bytes);
    expect(outline).not.toBeNull();
    expect(outline!.rows).toBe(parsed.Rows.length);
    expect(outline!.lastRow ? jsonOf(outline!.lastRow) : undefined).toEqual(parsed.Rows[parsed.Rows.length - 1]);
    expect(outline!.fields ? jsonOf(outline!.fields) : undefined).toEqual(parsed.Fields);
  });

  // What the outline cannot tell, it leaves to the full read.
  const unread: [string, string][] = [
    ['a text that is not JSON', '<html>Bad Gateway</html>'],
    ['a list, not an object', '[[1],[2]]'],
    ['rows that are not a list', '{"Fields":["ts"],"Rows":null}'],
    ['rows named twice', '{"Rows":[[1]],"Rows":[[1],[2]]}'],
    ['no rows member', '{"Fields":["ts"]}'],
    ['a text cut short', '{"Fields":["ts"],"Rows":[[1],[2'],
    ['a text cut inside a string', '{"Fields":["ts"],"Rows":[[1,"ab'],
    ['text after the end', '{"Rows":[[1]]} x'],
    ['an empty answer', ''],
  ];
  it.each(unread)('is null for %s', (_name, text) => {
    expect(outlineTelemetryPage(bytesOf(text))).toBeNull();
  });
});
