// Replay-viewer links of the race-management system: ".../watch/<event id>/<division>[?query]".

/** The address shown in the invalid-link alert as an example of a viewer link. */
export const EXAMPLE_VIEWER_LINK = 'https://viewer.dorozuded.com/watch/EVENT_ID/DIVISION';

export interface ViewerLink {
  /** The event id as written in the link (never decoded). */
  eventId: string;
  /** The division, percent-decoded. */
  division: string;
}

const VIEWER_LINK = /watch\/([^/]+)\/([^/?]+)/;

/**
 * The first viewer link in the text, or null when there is none. The text around it (the viewer's address, a
 * query) is ignored. A division with a broken percent escape throws a URIError.
 */
export function parseViewerLink(text: string): ViewerLink | null {
  const m = VIEWER_LINK.exec(text);
  if (!m) return null;
  return { eventId: m[1], division: decodeURIComponent(m[2]) };
}
