// The page's colours, named for what they say. A colour that several panels show with one meaning lives here; a
// colour only one panel shows stays beside it. Two greens: a good figure among figures, and a state that is fine.

/** A good figure among figures: a good start, a gain on the leader, a verified course. */
export const GOOD_FIGURE = '#4ade80';
/** A state that is fine: connected, after the gun, a positive gain on the dashboards. */
export const SUCCESS = '#10b981';
/** A bad figure among figures: over early, a loss, a start line too long to be true. */
export const BAD_FIGURE = '#f87171';
/** A state that is wrong or not yet: a fault, before the gun. */
export const DANGER = '#ef4444';
/** Worth a look: a wind shift, a course to check, low coverage. */
export const CAUTION = '#fbbf24';
/** The page's accent: the default boat colour, the highlighted figure, an active control. */
export const ACCENT = '#38bdf8';
/** Secondary text. */
export const MUTED = '#94a3b8';
/** Text further back than MUTED. */
export const FAINT = '#64748b';
/** Text a step softer than white. */
export const SOFT_TEXT = '#cbd5e1';
/** Light text on the panels. */
export const LIGHT_TEXT = '#e2e8f0';
/** Wind at a boat veered from the fleet's (turned clockwise). */
export const VEERED = '#f87171';
/** Wind at a boat backed from the fleet's (turned anticlockwise). */
export const BACKED = '#60a5fa';
export const WHITE = '#ffffff';
