/**
 * Marks a panel the user opens and drags over the map (the leaderboard, the dashboards): the boats' pop-ups keep
 * clear of it where the map leaves room, but where it does not they go under it rather than under a bar or another
 * pop-up.
 */
export const FLOATING_PANEL_ATTR = 'data-floating-panel';

/**
 * Marks a bar laid over the map from outside its container (the monitor mode's control bar): the boats' pop-ups keep
 * clear of it as of the map's own bars.
 */
export const OVER_MAP_BAR_ATTR = 'data-over-map-bar';
