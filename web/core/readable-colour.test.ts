import { describe, expect, it } from 'vitest';
import { contrastRatio, DARK_PANEL, MIN_TEXT_CONTRAST, readableOn } from './readable-colour';

const rgb = (hex: string): [number, number, number] => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];

describe('readableOn', () => {
  it.each([
    ['a light colour stays as it is', '#facc15', '#facc15'],
    ['a short hex colour that reads stays as it is', '#fff', '#fff'],
    ['text that is not a colour comes back unchanged', 'tomato', 'tomato'],
  ])('%s', (_n, colour, want) => {
    expect(readableOn(colour)).toBe(want);
  });

  it.each(['#1d4ed8', '#7f1d1d', '#000000', 'rgb(34, 60, 120)', 'hsl(233, 80%, 50%)', 'hsl(298deg 80% 50%)'])('lightens %s just enough to read on the dark panel', (colour) => {
    const got = readableOn(colour);
    expect(got).toMatch(/^#[0-9a-f]{6}$/);
    expect(contrastRatio(rgb(got), rgb(DARK_PANEL))).toBeGreaterThanOrEqual(MIN_TEXT_CONTRAST);
  });
});
