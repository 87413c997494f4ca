// Runs in the page of the test host: waits for the engine, reports what the page sees, takes a snapshot, quits.
(async () => {
  const t = window.__selvaneTest;
  const deadline = Date.now() + 30000;
  while (!window.__engineReady && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const host = window.__SELVANE_HOST__;
  await t('report', {
    data: {
      engineReady: window.__engineReady === true,
      href: location.href,
      origin: location.origin,
      secure: isSecureContext,
      viewport: [innerWidth, innerHeight],
      bridge: typeof host,
      label: host && host.label,
      title: document.title,
      navigationStartMs: Math.round(performance.timeOrigin),
      readyAtMs: Date.now(),
      startup: window.__startupProbe ?? null,
    },
  });
  await t('snapshot', { name: 'smoke-page' });
  await t('quit', { code: window.__engineReady === true ? 0 : 1 });
})();
