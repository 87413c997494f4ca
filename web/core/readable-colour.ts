// Text in a data colour (a boat's colour) over the page's dark panels: dark colours are lightened until they read.

/** The least contrast a text has against its background (WCAG AA for normal text). */
export const MIN_TEXT_CONTRAST = 4.5;
/** The dark panel behind pop-ups and tables over the map. */
export const DARK_PANEL = '#111a2c';

function rgbOf(colour: string): [number, number, number] | null {
  const s = colour.trim();
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(s);
  if (m) return [m[1], m[2], m[3]].map((h) => parseInt(h + h, 16)) as [number, number, number];
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(s);
  if (m) return [m[1], m[2], m[3]].map((h) => parseInt(h, 16)) as [number, number, number];
  m = /^rgba?\(\s*(\d+)[\s,]+(\d+)[\s,]+(\d+)/i.exec(s);
  if (m) return [+m[1], +m[2], +m[3]];
  // Fleet colours are handed out as hues.
  m = /^hsla?\(\s*(-?[\d.]+)(?:deg)?[\s,]+([\d.]+)%[\s,]+([\d.]+)%/i.exec(s);
  if (!m) return null;
  const h = (((+m[1] % 360) + 360) % 360) / 30;
  const sat = +m[2] / 100;
  const l = +m[3] / 100;
  const a = sat * Math.min(l, 1 - l);
  const f = (n: number) => {
    const k = (n + h) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function luminance([r, g, b]: [number, number, number]): number {
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** Contrast ratio of two colours (1 to 21). */
export function contrastRatio(a: [number, number, number], b: [number, number, number]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * The colour itself when it reads on `background`, else the colour mixed with white in steps of a tenth until it
 * does. Text that is not a colour comes back unchanged.
 */
export function readableOn(colour: string, background = DARK_PANEL): string {
  const c = rgbOf(colour);
  const bg = rgbOf(background);
  if (!c || !bg) return colour;
  for (let k = 0; k <= 10; k++) {
    const mixed = c.map((v) => Math.round(v + (255 - v) * (k / 10))) as [number, number, number];
    // A little above the least, so a background a shade lighter than assumed still passes.
    if (contrastRatio(mixed, bg) >= MIN_TEXT_CONTRAST + 0.2) {
      return k === 0 ? colour : `#${mixed.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
    }
  }
  return '#ffffff';
}
