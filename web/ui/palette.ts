// The page's colours, named for what they say. A colour that several panels show with one meaning lives here; a
// colour only one panel shows stays beside it. Three greens: a good figure among figures, a state that is fine, and
// the brighter signal green of the start line's committee end and the race clock. The page's style sheet names the
// surfaces and a few of these again as variables (web/app/style.css), with the same values.

/** A good figure among figures: a good start, a gain on the leader, a verified course. */
export const GOOD_FIGURE = '#4ade80';
/** A state that is fine: connected, after the gun, a positive gain on the dashboards. */
export const SUCCESS = '#10b981';
/** A bad figure among figures: over early, a loss, a start line too long to be true. */
export const BAD_FIGURE = '#f87171';
/** A red that holds white text, which DANGER does not: a close button, a marker's badge. */
export const DANGER_STRONG = '#dc2626';
/** The text of a button that sets or saves, and of a note that it worked. */
export const GO_TEXT = '#34d399';
/** The text of a button that clears or ends, and of a note that it failed. */
export const STOP_TEXT = '#fca5a5';
/** The text of a button that closes a dialog or takes an entry away. */
export const REMOVE_TEXT = '#f87171';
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
/** The brightest text (--text-main). */
export const TEXT_MAIN = '#f8fafc';
export const BLACK = '#000000';

/** The committee boat's end of the start line, the windward line on the map, the dashboards' clock: brighter than
 * SUCCESS so that it reads over the satellite picture. */
export const SIGNAL_GREEN = '#22c55e';
/** First place in the standings; on the map, a start-line end that is neither the pin nor the committee boat. */
export const GOLD = '#eab308';

// Surfaces, darkest first.
/** Below the panels: a leg's sub-rows, a picture's frame. */
export const BG_DEEP = '#0b1220';
/** The page's background (--bg-dark): panels, dialogs, the map before its imagery, text on the accent. */
export const BG_DARK = '#0f172a';
/** A surface raised on BG_DARK (--bg-panel): table heads, buttons. */
export const BG_PANEL = '#1e293b';
/** Lines between surfaces (--border). */
export const BORDER = '#334155';

// The race map, by what each colour draws.
/** The start line and its pin end; the rounding zones. */
export const START_LINE = DANGER;
/** The finish line. */
export const FINISH_LINE = ACCENT;
/** The course marks. */
export const MARK_FILL = '#f59e0b';
/** The rungs of the course ladder. */
export const COURSE_RUNGS = FAINT;
/** The line on from the leader over the satellite picture (over the chart it is BLACK). */
export const LEADER_LINE = CAUTION;
/** The committee boat's outline and symbol. */
export const RC_BOAT = SUCCESS;
