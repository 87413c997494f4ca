// The header in one row at the window's configured size: the less used actions show their icon only (their name
// stays in the tooltip and for screen readers), which leaves the link field and the event title their width.

/** The header buttons drawn as an icon, their name shown from a wide window up (see style.css). */
export const ICON_BUTTONS = ['clear-cache-btn', 'btn-import-session', 'load-report-btn', 'dual-monitor-btn', 'wind-arrow-btn'] as const;

/** Splits "🗑️ Clear Memory" into its icon and its name; null when the text starts with no icon. */
export function iconAndName(text: string): [string, string] | null {
  const m = /^(\S+)\s+(.+)$/u.exec(text.trim());
  if (!m || /[\p{L}\p{N}]/u.test(m[1])) return null;
  return [m[1], m[2]];
}

export function compactHeaderButtons(doc: Document): void {
  for (const id of ICON_BUTTONS) {
    const button = doc.getElementById(id);
    const parts = button && iconAndName(button.textContent ?? '');
    if (!button || !parts) continue;
    const [icon, name] = parts;
    const iconEl = doc.createElement('span');
    iconEl.className = 'hdr-icon';
    iconEl.setAttribute('aria-hidden', 'true');
    // The blank keeps the button's text "icon name" for code that reads it back.
    iconEl.textContent = `${icon} `;
    const nameEl = doc.createElement('span');
    nameEl.className = 'hdr-name';
    nameEl.textContent = name;
    button.replaceChildren(iconEl, nameEl);
    button.classList.add('hdr-icon-btn');
    button.setAttribute('aria-label', name);
    if (!button.title) button.title = name;
    else if (!button.title.startsWith(name)) button.title = `${name} — ${button.title}`;
  }
}
