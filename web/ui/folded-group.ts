// Whether a panel sits in a folded sidebar group: its content is hidden then, so the panels that follow the clock
// leave it until the group opens, and bring it up to date at that moment, whether the clock runs or not.

/** Class of a folded sidebar group. */
export const FOLDED_GROUP_CLASS = 'qel-collapsed';

/**
 * A test for one element: true while the sidebar group around it is folded. The first time it answers true it
 * starts watching that group, and `redraw` runs when the group opens after a call that answered true.
 */
export function foldedGroupWatch(el: Element | null, redraw: () => void): () => boolean {
  let watched: Element | null = null;
  let watch: MutationObserver | null = null;
  let leftBehind = false;
  return () => {
    const group = el?.closest('.qel-group') ?? null;
    if (!group || !group.classList.contains(FOLDED_GROUP_CLASS)) return (leftBehind = false);
    // Without a way to see it open, the panel keeps drawing as before.
    if (typeof MutationObserver === 'undefined') return false;
    if (watched !== group) {
      watch?.disconnect();
      watched = group;
      watch = new MutationObserver(() => {
        if (leftBehind && !group.classList.contains(FOLDED_GROUP_CLASS)) {
          leftBehind = false;
          redraw();
        }
      });
      watch.observe(group, { attributes: true, attributeFilter: ['class'] });
    }
    return (leftBehind = true);
  };
}
