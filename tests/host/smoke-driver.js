// Runs in the page of the test host: waits for the engine, reports what the page sees, takes a snapshot, quits.
(async () => {
  const t = window.__selvaneTest;
  const deadline = Date.now() + 30000;
  while (!window.__engineReady && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const host = window.__SELVANE_HOST__;
  // The report workbook's reader, loaded from beside the page as the import loads it: bytes that are no workbook
  // come back refused in words.
  const reportWorker = await new Promise((resolve) => {
    const w = new Worker(new URL('report-worker.js', document.baseURI));
    const end = (v) => { w.terminate(); resolve(v); };
    w.onmessage = (e) => end(e.data);
    w.onerror = (e) => end({ failed: String(e.message || 'did not load') });
    setTimeout(() => end({ failed: 'no answer in 20 s' }), 20000);
    w.postMessage(new Uint8Array(0));
  });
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
      reportWorker,
    },
  });
  await t('snapshot', { name: 'smoke-page' });
  await t('quit', { code: window.__engineReady === true ? 0 : 1 });
})();
