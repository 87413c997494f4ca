// The map's toolbar, clicks, camera moves and mark editing as hooks of the map panel.
import type { MapPanelHooks } from './map-panel';
import { attachMapHandlers } from './map-clicks';
import { maplibrePopup, type OpenPopup } from './mark-dialogs';
import { editButtons, panelEditContext, type EditContext } from './mark-editing';
import { frameSelected, installToolbar, updateComparisonBar, zoomToLeader } from './map-toolbar';

export interface MapToolsOptions {
  alert?: (message: string) => void;
  openPopup?: OpenPopup;
  courseStore?: EditContext['courseStore'];
  storage?: () => Pick<Storage, 'getItem' | 'setItem'> | null;
}

export function mapToolHooks(options: MapToolsOptions = {}): MapPanelHooks {
  const alert = options.alert ?? ((m: string) => globalThis.alert?.(m));
  const openPopup = options.openPopup ?? maplibrePopup;
  return {
    installControls: (panel) => {
      const ctx = panelEditContext(panel, options.courseStore);
      installToolbar(panel, (p) => editButtons(p, ctx), options.storage);
    },
    updateComparisonBar,
    frameSelected,
    zoomToLeader,
    attachHandlers: (panel) => attachMapHandlers(panel, { ctx: panelEditContext(panel, options.courseStore), alert, openPopup }),
  };
}
