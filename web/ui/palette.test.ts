import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import * as palette from './palette';

// The style sheet names some of the palette again as variables; inline styles and the sheet must show one colour.
const sheet = readFileSync(new URL('../app/style.css', import.meta.url), 'utf8');
const rootVars = new Map(
  [...(/:root\s*\{([^}]*)\}/.exec(sheet)?.[1] ?? '').matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]),
);

describe('palette', () => {
  it.each([
    ['--bg-dark', palette.BG_DARK],
    ['--bg-panel', palette.BG_PANEL],
    ['--text-main', palette.TEXT_MAIN],
    ['--text-muted', palette.MUTED],
    ['--text-light', palette.LIGHT_TEXT],
    ['--accent', palette.ACCENT],
    ['--success', palette.SUCCESS],
    ['--danger', palette.DANGER],
    ['--border', palette.BORDER],
  ])('the style sheet %s is %s', (name, colour) => {
    expect(rootVars.get(name)).toBe(colour);
  });
});
