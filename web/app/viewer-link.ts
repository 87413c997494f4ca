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

/** A link that has the viewer's form but cannot be read; its message says what is wrong for the user. */
export class UnreadableViewerLink extends Error {}

/**
 * The first viewer link in the text, or null when there is none. The text around it (the viewer's address, a
 * query) is ignored. A division with a broken percent escape throws an `UnreadableViewerLink`.
 */
export function parseViewerLink(text: string): ViewerLink | null {
  const m = VIEWER_LINK.exec(text);
  if (!m) return null;
  let division: string;
  try {
    division = decodeURIComponent(m[2]);
  } catch {
    throw new UnreadableViewerLink(
      `The division "${m[2]}" in this link has a broken percent escape (a "%" must be followed by two hex digits).`,
    );
  }
  return { eventId: m[1], division };
}
