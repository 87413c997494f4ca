// Runs at document start in the test host: notes when the page's start-up has drawn its shell (the header's race
// library button appears) and whether the engine was ready by then, the first contentful paint, and when the page
// said its engine was ready, all as epoch milliseconds, on window.__startupProbe.
(() => {
  const probe = (window.__startupProbe = { shellAtMs: null, engineReadyAtShell: null, firstPaintMs: null, engineReadyMs: null });
  const at = () => Math.round(performance.timeOrigin + performance.now());
  let ready;
  Object.defineProperty(window, '__engineReady', {
    configurable: true,
    get: () => ready,
    set: (v) => {
      ready = v;
      if (v === true && probe.engineReadyMs === null) probe.engineReadyMs = at();
    },
  });
  const seen = new MutationObserver(() => {
    if (!document.getElementById('race-library-btn')) return;
    probe.shellAtMs = at();
    probe.engineReadyAtShell = window.__engineReady === true;
    seen.disconnect();
  });
  seen.observe(document, { childList: true, subtree: true });
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (e.name === 'first-contentful-paint') probe.firstPaintMs = Math.round(performance.timeOrigin + e.startTime);
      }
    }).observe({ type: 'paint', buffered: true });
  } catch {
    // No paint timing in this web view: the figure stays unknown.
  }
})();
