// The layout check's probe, run inside the page in Chromium and in the host (plain script, no modules). It reads
// the page as drawn and lists what a user would meet as a fault:
//  - two visible interactive controls that overlap, or a control covered at its centre by another element;
//  - a control or a line of text that leaves the window, the box it is drawn in, or a box that clips it;
//  - a text (form controls included) whose contrast against the opaque background behind it is below 4.5:1;
//  - a text covered by a box that is not its own, or showing through a translucent one (a boat's pop-up is map
//    content: a dialog, menu or floating panel opened over the map may cover it, but the map's own bars and
//    buttons must not, and nothing may let it show through).
// `window.__layoutProbe.check()` returns { faults: string[], counted: { controls, lines, texts } }.
(() => {
  const MIN_CONTRAST = 4.5;
  // Geometry is compared with this slack (px): borders and sub-pixel rounding differ between engines.
  const SLACK = 1.5;
  // What lies under the page over the map: the satellite imagery is read as dark sea; the chart map is its colour.
  const SATELLITE_BASE = [16, 42, 58];
  const CONTROLS = 'button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=menuitem], summary, .cl-opt, [data-databoat], .milestone-dot, .fs-ms';
  // A box over a text at least this opaque hides it; a lighter one lets it show through (in WebKitGTK, which draws no
  // backdrop blur, text under a 97 % opaque bar can still be read).
  const HIDES = 0.99;
  const TEXT_INPUTS = /^(text|search|url|number|email|password|)$/;

  const describe = (el) => {
    if (!el || el.nodeType !== 1) return String(el);
    const id = el.id ? `#${el.id}` : '';
    const cls = !id && typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/)[0]}` : '';
    const text = (el.value && el.tagName !== 'SELECT' ? el.value : el.textContent || el.getAttribute('title') || '').trim().replace(/\s+/g, ' ').slice(0, 28);
    return `${el.tagName.toLowerCase()}${id}${cls}${text ? ` "${text}"` : ''}`;
  };
  const round = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.right - r.left)}x${Math.round(r.bottom - r.top)}`;

  const parseColour = (text) => {
    const m = /rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:[\s,/]+([\d.]+%?))?\s*\)/.exec(text || '');
    if (!m) return null;
    let a = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : parseFloat(m[4]);
    return [+m[1], +m[2], +m[3], a];
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  const mapBase = () => {
    const map = window.__mapPanel && window.__mapPanel.map;
    try {
      if (map && map.getLayoutProperty('satellite-layer', 'visibility') === 'none') {
        const c = parseColour(hexToRgb(map.getPaintProperty('background-layer', 'background-color')));
        if (c) return c;
      }
    } catch (e) { /* the style is not there yet */ }
    return SATELLITE_BASE.concat(1);
  };
  const hexToRgb = (v) => {
    const s = String(v || '');
    const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(s);
    return m ? `rgb(${parseInt(m[1], 16)}, ${parseInt(m[2], 16)}, ${parseInt(m[3], 16)})` : s;
  };

  const styleOf = (el) => getComputedStyle(el);
  const shown = (el) => (el.checkVisibility ? el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) : el.getClientRects().length > 0);
  const clips = (cs) => cs.overflowX !== 'visible' || cs.overflowY !== 'visible';
  const scrollsAlong = (overflow) => /auto|scroll/.test(overflow);
  const paintsBox = (cs) => {
    const bg = parseColour(cs.backgroundColor);
    return (bg && bg[3] > 0.05) || cs.backgroundImage !== 'none' || parseFloat(cs.borderTopWidth) > 0 && parseColour(cs.borderTopColor)?.[3] > 0.2;
  };
  const intersect = (a, b) => ({
    left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom),
  });
  const empty = (r) => r.right - r.left <= 0.5 || r.bottom - r.top <= 0.5;
  const inside = (r, box) => r.left >= box.left - SLACK && r.top >= box.top - SLACK && r.right <= box.right + SLACK && r.bottom <= box.bottom + SLACK;
  const viewport = () => ({ left: 0, top: 0, right: innerWidth, bottom: innerHeight });

  // The part of a rectangle that shows through its ancestors' clipping and the window; null when none of it does.
  // Also returns the boxes it must lie in: the nearest painted box and every non-scrolling clip on the way up, and
  // the part of it inside its scrolling boxes (what lies beyond them is scrolled away, not cut off).
  function placement(el, rect, fromSelf) {
    let visible = intersect(rect, viewport());
    const within = [];
    let painted = null;
    let inScroll = rect;
    for (let a = fromSelf ? el : el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = styleOf(a);
      const box = a.getBoundingClientRect();
      if (!painted && paintsBox(cs) && box.width > 0 && box.height > 0) painted = { el: a, box };
      if (clips(cs)) {
        visible = intersect(visible, box);
        const sx = scrollsAlong(cs.overflowX), sy = scrollsAlong(cs.overflowY);
        if (!sx && !sy) within.push({ el: a, box });
        else {
          // An axis that does not scroll still cuts off.
          if (!sx || !sy) within.push({ el: a, box: { left: sx ? -Infinity : box.left, right: sx ? Infinity : box.right, top: sy ? -Infinity : box.top, bottom: sy ? Infinity : box.bottom } });
          const r = inScroll;
          inScroll = {
            left: sx ? Math.max(r.left, box.left) : r.left, right: sx ? Math.min(r.right, box.right) : r.right,
            top: sy ? Math.max(r.top, box.top) : r.top, bottom: sy ? Math.min(r.bottom, box.bottom) : r.bottom,
          };
        }
      }
    }
    if (empty(visible)) return null;
    return { visible, painted, within, inScroll };
  }

  // Runs fn with every element taking the pointer, so elementsFromPoint lists what is drawn, pass-through included.
  function drawnAt(fn) {
    const force = document.createElement('style');
    force.textContent = '* { pointer-events: auto !important; }';
    document.head.appendChild(force);
    try {
      return fn();
    } finally {
      force.remove();
    }
  }

  // A layer over the whole window (a modal): what lies under it is out of reach and not looked at.
  let layer = null;
  function findLayer() {
    layer = drawnAt(() => document.elementsFromPoint(innerWidth / 2, innerHeight / 2).find((e) => {
      const cs = styleOf(e);
      const r = e.getBoundingClientRect();
      const bg = parseColour(cs.backgroundColor);
      return /fixed|absolute/.test(cs.position) && r.width >= innerWidth * 0.98 && r.height >= innerHeight * 0.98 && bg && bg[3] >= 0.5;
    }) || null);
  }
  const reachable = (el) => !layer || layer.contains(el);

  function controls() {
    const out = [];
    for (const el of document.querySelectorAll(CONTROLS)) {
      if (!shown(el) || el.closest('[aria-hidden=true]') || !reachable(el)) continue;
      if (el.tagName === 'INPUT' && (el.type === 'file' || el.type === 'hidden')) continue;
      const rect = el.getBoundingClientRect();
      if (rect.width < 1 || rect.height < 1) continue;
      const place = placement(el, rect);
      if (!place) continue;
      let hit = place.visible;
      if (el.tagName === 'INPUT' && el.type === 'range') {
        // The thumb: 16 px, where the value puts it.
        const min = +el.min || 0, max = el.max === '' ? 100 : +el.max, v = +el.value;
        const f = max > min ? (v - min) / (max - min) : 0;
        const cx = rect.left + 8 + f * (rect.width - 16), cy = rect.top + rect.height / 2;
        hit = intersect({ left: cx - 8, top: cy - 8, right: cx + 8, bottom: cy + 8 }, place.visible);
        if (empty(hit)) continue;
      }
      out.push({ el, rect, hit, place });
    }
    return out;
  }

  // The text lines: one rectangle per line of each text node, with the element that draws it.
  function lines() {
    const out = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const text = n.nodeValue;
      if (!text || !/[\p{L}\p{N}]/u.test(text)) continue;
      const el = n.parentElement;
      if (!el || /^(SCRIPT|STYLE|OPTION|TEXTAREA|NOSCRIPT|TITLE)$/.test(el.tagName) || !shown(el) || !reachable(el)) continue;
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) {
        if (r.width < 1 || r.height < 1) continue;
        const place = placement(el, r, true);
        if (place) out.push({ el, rect: r, place, text: text.trim().slice(0, 28) });
      }
    }
    return out;
  }

  const cutOnPurpose = (el, upTo) => {
    for (let a = el; a && a !== upTo.parentElement; a = a.parentElement) if (styleOf(a).textOverflow === 'ellipsis') return true;
    return false;
  };

  function leaving(item, what, faults) {
    const { place, el } = item;
    const rect = place.inScroll;
    if (!inside(rect, viewport())) faults.push(`leaves the window: ${what} at ${round(rect)}`);
    for (const w of place.within) {
      if (!inside(rect, w.box) && !cutOnPurpose(el, w.el)) {
        faults.push(`cut off by ${describe(w.el)}: ${what} at ${round(rect)} in ${round(w.box)}`);
        break;
      }
    }
    const p = place.painted;
    if (p && !inside(rect, p.box) && !place.within.some((w) => w.el === p.el) && !cutOnPurpose(el, p.el)) {
      faults.push(`leaves its box ${describe(p.el)}: ${what} at ${round(rect)} in ${round(p.box)}`);
    }
  }

  // The colour behind an element: its own and its ancestors' backgrounds, down to the first opaque one, the map
  // under anything inside the map, or the page.
  function backdrop(el) {
    const layers = [];
    for (let a = el; a; a = a.parentElement) {
      const cs = styleOf(a);
      let bg = parseColour(cs.backgroundColor);
      if ((!bg || bg[3] === 0) && cs.backgroundImage !== 'none') bg = parseColour(cs.backgroundImage);
      if (a === el && platformFace(el, cs)) bg = [255, 255, 255, 1];
      if (bg && bg[3] > 0) layers.push(bg);
      if (bg && bg[3] >= 0.999) break;
      if (a.classList && a.classList.contains('maplibregl-map')) {
        layers.push(mapBase());
        break;
      }
      if (!a.parentElement) layers.push([255, 255, 255, 1]);
    }
    let c = layers.pop() || [255, 255, 255, 1];
    while (layers.length) c = over(layers.pop(), c);
    return c;
  }

  // Controls the engine may draw with its own light face: a select or text field not set to appearance none, and a
  // button with no background of its own.
  function platformFace(el, cs) {
    const native = (cs.appearance || cs.webkitAppearance || 'auto') !== 'none';
    if (!native) return false;
    if (el.tagName === 'SELECT') return true;
    if (el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && TEXT_INPUTS.test(el.type))) return true;
    // A button keeps the engine's face only while neither its background nor its border is set.
    if (el.tagName === 'BUTTON') return (parseColour(cs.backgroundColor) || [0, 0, 0, 0])[3] === 0 && cs.backgroundImage === 'none' && cs.borderTopStyle === 'outset';
    return false;
  }

  const opacityOf = (el) => {
    let o = 1;
    for (let a = el; a; a = a.parentElement) o *= parseFloat(styleOf(a).opacity);
    return o;
  };

  function lowContrast(el, what, faults) {
    const cs = styleOf(el);
    const fg = parseColour(cs.color);
    if (!fg) return;
    const bg = backdrop(el);
    const alpha = fg[3] * opacityOf(el);
    const ratio = contrast(over([fg[0], fg[1], fg[2], alpha], bg), bg);
    if (ratio < MIN_CONTRAST) {
      faults.push(`contrast ${ratio.toFixed(2)}: ${what} (${cs.color} on rgb(${bg.slice(0, 3).map(Math.round).join(', ')}))`);
    }
  }

  // The boxes drawn over a text line at the middle of its visible part, down to the text's own element: hidden under
  // boxes that together are opaque, showing through lighter ones.
  function underBoxes(l, faults) {
    const v = l.place.visible;
    const x = (v.left + v.right) / 2, y = (v.top + v.bottom) / 2;
    let clear = 1;
    let top = null;
    for (const e of document.elementsFromPoint(x, y)) {
      if (e === l.el || l.el.contains(e) || e.contains(l.el)) break;
      const cs = styleOf(e);
      const bg = parseColour(cs.backgroundColor);
      const a = /^(CANVAS|IMG|VIDEO)$/i.test(e.tagName) ? 1 : bg ? bg[3] * opacityOf(e) : 0;
      if (a <= 0.05) continue;
      clear *= 1 - a;
      top = top || e;
    }
    if (!top) return;
    const what = `"${l.text}" in ${describe(l.el)}`;
    if (1 - clear < HIDES) faults.push(`shows through: ${what} under ${describe(top)} (${(1 - clear).toFixed(2)} opaque)`);
    else if (!underMapLayers(l, top)) faults.push(`hidden: ${what} under ${describe(top)}`);
  }

  // The boats' pop-ups are map content: a menu, dialog or floating panel opened over the map may lie over them, but
  // they keep clear of the bars and buttons laid on the map itself or over it from outside, and of each other.
  const underMapLayers = (c, e) => !!c.el.closest('.boat-data-popup') &&
    ((!e.closest('.maplibregl-map') && !e.closest('#fs-control-bar')) ||
      !!e.closest('.maplibregl-popup:not(.boat-data-popup), [data-floating-panel]'));

  function check() {
    const faults = [];
    findLayer();
    const ctl = controls();

    // Overlaps between controls (a control inside another counts as one).
    for (let i = 0; i < ctl.length; i++) {
      for (let j = i + 1; j < ctl.length; j++) {
        const a = ctl[i], b = ctl[j];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        if (underMapLayers(a, b.el) || underMapLayers(b, a.el)) continue;
        const x = intersect(a.hit, b.hit);
        if (x.right - x.left > SLACK && x.bottom - x.top > SLACK) faults.push(`overlap: ${describe(a.el)} and ${describe(b.el)} at ${round(x)}`);
      }
    }

    // Covered at the centre: what the pointer would hit, and what is painted over it (ignoring pass-through).
    const centres = ctl.map((c) => [(c.hit.left + c.hit.right) / 2, (c.hit.top + c.hit.bottom) / 2]);
    ctl.forEach((c, i) => {
      if (styleOf(c.el).pointerEvents === 'none') return;
      const hit = document.elementFromPoint(centres[i][0], centres[i][1]);
      if (hit && hit !== c.el && !c.el.contains(hit) && !hit.contains(c.el) && !underMapLayers(c, hit)) faults.push(`covered: ${describe(c.el)} under ${describe(hit)}`);
    });
    drawnAt(() => {
      ctl.forEach((c, i) => {
        for (const e of document.elementsFromPoint(centres[i][0], centres[i][1])) {
          if (e === c.el || c.el.contains(e)) break;
          if (e.contains(c.el)) continue;
          if (underMapLayers(c, e)) break;
          const cs = styleOf(e);
          const ownText = [...e.childNodes].some((n) => n.nodeType === 3 && /\S/.test(n.nodeValue));
          if (paintsBox(cs) || ownText || /^(CANVAS|IMG|SVG|VIDEO)$/i.test(e.tagName)) {
            faults.push(`painted over: ${describe(c.el)} under ${describe(e)}`);
            break;
          }
        }
      });
    });

    for (const c of ctl) leaving(c, describe(c.el), faults);
    const ls = lines();
    for (const l of ls) leaving(l, `"${l.text}" in ${describe(l.el)}`, faults);
    drawnAt(() => ls.forEach((l) => underBoxes(l, faults)));

    // Contrast: every drawn text once per element, the form controls' own texts and a select's options.
    const seen = new Set();
    for (const l of ls) {
      if (seen.has(l.el)) continue;
      seen.add(l.el);
      lowContrast(l.el, `"${l.text}" in ${describe(l.el)}`, faults);
    }
    for (const c of ctl) {
      const el = c.el;
      if (el.tagName === 'SELECT' || (el.tagName === 'INPUT' && TEXT_INPUTS.test(el.type) && el.value)) lowContrast(el, describe(el), faults);
      if (el.tagName === 'SELECT') {
        for (const o of el.options) {
          const cs = styleOf(o);
          const fg = parseColour(cs.color);
          let bg = parseColour(cs.backgroundColor);
          if (!bg || bg[3] < 0.999) bg = over(bg || [0, 0, 0, 0], [255, 255, 255, 1]);
          if (fg && contrast(over(fg, bg), bg) < MIN_CONTRAST) {
            faults.push(`contrast ${contrast(over(fg, bg), bg).toFixed(2)}: option "${o.textContent.trim()}" of ${describe(el)} (${cs.color} on ${cs.backgroundColor})`);
            break;
          }
        }
      }
    }
    return { faults: [...new Set(faults)], counted: { controls: ctl.length, lines: ls.length, texts: seen.size } };
  }

  window.__layoutProbe = { check };
})();
