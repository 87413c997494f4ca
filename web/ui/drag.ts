// Dragging a floating panel by its handle. The press turns the panel's place into left/top offsets inside its
// positioning parent; the page's mouse moves follow until the button is released anywhere.

export interface DragOptions {
  /** The element whose box the panel stays inside. */
  bounds: () => HTMLElement | null;
  /** Called with the placed offsets when the drag ends. */
  onEnd?: (pos: { left: number; top: number }) => void;
}

export const clamp = (v: number, lo: number, hi: number): number => Math.max(lo, Math.min(hi, v));

/** Makes `panel` follow the mouse while `handle` is held; returns a function that stops listening. */
export function makeDraggable(handle: HTMLElement, panel: HTMLElement, options: DragOptions): () => void {
  const doc = panel.ownerDocument;
  let drag: { dx: number; dy: number } | null = null;

  const place = (left: number, top: number): { left: number; top: number } => {
    const box = options.bounds();
    const w = panel.offsetWidth;
    const h = panel.offsetHeight;
    const maxLeft = box ? Math.max(0, box.clientWidth - w) : left;
    const maxTop = box ? Math.max(0, box.clientHeight - h) : top;
    const pos = { left: clamp(left, 0, maxLeft), top: clamp(top, 0, maxTop) };
    panel.style.left = `${pos.left}px`;
    panel.style.top = `${pos.top}px`;
    return pos;
  };

  const down = (e: MouseEvent): void => {
    e.preventDefault();
    const box = options.bounds();
    const pr = panel.getBoundingClientRect();
    const br = box?.getBoundingClientRect() ?? { left: 0, top: 0 };
    const left = pr.left - br.left;
    const top = pr.top - br.top;
    panel.style.right = 'auto';
    panel.style.bottom = 'auto';
    panel.style.transform = 'none';
    panel.style.left = `${left}px`;
    panel.style.top = `${top}px`;
    drag = { dx: e.clientX - left, dy: e.clientY - top };
  };
  const move = (e: MouseEvent): void => {
    if (drag) place(e.clientX - drag.dx, e.clientY - drag.dy);
  };
  const up = (): void => {
    if (!drag) return;
    drag = null;
    options.onEnd?.({ left: parseFloat(panel.style.left) || 0, top: parseFloat(panel.style.top) || 0 });
  };
  handle.addEventListener('mousedown', down);
  doc.addEventListener('mousemove', move);
  doc.addEventListener('mouseup', up);
  return () => {
    handle.removeEventListener('mousedown', down);
    doc.removeEventListener('mousemove', move);
    doc.removeEventListener('mouseup', up);
  };
}
