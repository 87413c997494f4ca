// The page's folders form layers: a module imports from its own folder or from folders below it, and no chain of
// imports (type imports included) comes back to where it started. Read from the sources, so a new import that
// breaks either rule fails here before it is merged.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = dirname(new URL(import.meta.url).pathname);

/**
 * Bottom first. Folders in one entry share a level: core's readers call the engine, and the engine's wrappers read
 * core's constants, row store and records (file circles are still refused).
 */
const LEVELS: readonly (readonly string[])[] = [
  ['core', 'engine'],
  ['ui'],
  ['import'],
  ['course'],
  ['playback'],
  ['wind'],
  ['start'],
  ['panels'],
  ['map'],
  ['displays'],
  ['export'],
  ['library'],
  ['app'],
];

/** Test files, fixtures and benchmarks may use any folder; the rules hold for what the page ships. */
const isTestCode = (file: string): boolean =>
  /\.test\.ts$/.test(file) || /(^|\/)testing\//.test(file) || /(^|\/)test-harness\.ts$/.test(file) || file.startsWith('bench/');

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...sources(p));
    else if (e.name.endsWith('.ts') && !e.name.endsWith('.d.ts')) out.push(p);
  }
  return out;
}

// Static imports and re-exports (`import type` too), side-effect imports and dynamic import() calls.
const SPECIFIER = /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[\w*{}\s,$]+?\s+from\s+)?['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;

/** The page's modules, each with the page modules it imports (paths relative to web/). */
export function importGraph(root = WEB): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sources(root)) {
    const text = readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, '');
    const deps = new Set<string>();
    for (const m of text.matchAll(SPECIFIER)) {
      const spec = m[1] ?? m[2];
      if (!spec.startsWith('.')) continue;
      let target = resolve(dirname(file), spec);
      if (target.endsWith('.js')) target = target.slice(0, -3);
      if (!/\.(ts|json|mjs)$/.test(target)) target += '.ts';
      const rel = relative(root, target);
      if (!rel.startsWith('..')) deps.add(rel);
    }
    graph.set(relative(root, file), [...deps]);
  }
  return graph;
}

/** Every circle of modules (a strongly connected set of two or more, or a module importing itself). */
export function importCircles(graph: Map<string, string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  let next = 0;
  const visit = (v: string): void => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) !== index.get(v)) return;
    const circle: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      circle.push(w);
    } while (w !== v);
    if (circle.length > 1 || (graph.get(v) ?? []).includes(v)) circles.push(circle.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return circles;
}

const levelOf = (file: string): number => {
  const folder = file.includes('/') ? file.slice(0, file.indexOf('/')) : '';
  return LEVELS.findIndex((l) => l.includes(folder));
};

/** Imports of shipped modules that reach a folder above their own, as "from -> to". */
export function upwardImports(graph: Map<string, string[]>): string[] {
  const out: string[] = [];
  for (const [file, deps] of graph) {
    if (isTestCode(file)) continue;
    for (const d of deps) if (levelOf(d) > levelOf(file)) out.push(`${file} -> ${d}`);
  }
  return out.sort();
}

describe('page imports', () => {
  const graph = importGraph();

  it('reads the imports of every form', () => {
    const deps = graph.get('app/page-modules.ts') ?? [];
    expect(deps).toContain('core/state-store.ts');
    expect(deps).toContain('app/page-context.ts');
    expect(graph.get('core/constants.ts')).toEqual([]);
  });

  it('has no import circle, type imports included', () => {
    expect(importCircles(graph)).toEqual([]);
  });

  it('finds a circle where there is one', () => {
    const circular = new Map([
      ['a.ts', ['b.ts']],
      ['b.ts', ['c.ts']],
      ['c.ts', ['a.ts', 'd.ts']],
      ['d.ts', []],
    ]);
    expect(importCircles(circular)).toEqual([['a.ts', 'b.ts', 'c.ts']]);
  });

  it('puts every folder of the page on a level', () => {
    const folders = new Set([...graph.keys()].filter((f) => f.includes('/') && !isTestCode(f)).map((f) => f.split('/')[0]));
    expect([...folders].filter((f) => !LEVELS.some((l) => l.includes(f)))).toEqual([]);
  });

  it('imports only from its own folder or below, type imports included', () => {
    expect(upwardImports(graph)).toEqual([]);
  });

  it('finds an import that reaches a folder above', () => {
    const up = new Map([
      ['core/a.ts', ['playback/b.ts', 'core/c.ts']],
      ['playback/b.ts', ['core/c.ts']],
      ['core/c.ts', []],
      ['core/a.test.ts', ['app/d.ts']],
    ]);
    expect(upwardImports(up)).toEqual(['core/a.ts -> playback/b.ts']);
  });
});
