// The map panel's per-boat extras: icon headings, the data pop-ups of the selected boats and the published track
// quality, as hooks for the panel's drawing.
import { computeBoatHeading } from './boat-heading';
import { releasePopups, renderPopups, type BoatPopupDeps } from './boat-popups';
import type { MapPanelHooks } from './map-panel';
import { publishTrackQuality } from './track-quality';

export function boatHooks(deps: BoatPopupDeps = {}): MapPanelHooks {
  return {
    computeHeading: (panel, id, lat, lon, sog, course, now) => computeBoatHeading(panel._headingState, id, lat, lon, sog, course, now),
    renderPopups: (panel) => renderPopups(panel, deps),
    release: (panel) => releasePopups(panel),
    onTrailsPublished: (panel, _drawing, fleet) => publishTrackQuality(panel.services.store, fleet),
  };
}
