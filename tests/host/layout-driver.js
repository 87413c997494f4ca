// Runs in the page of the test host: the layout check (tests/layout/, prepended by the runner with TEST) over every
// screen at each window size, the host window resized for real and each screen snapshotted. The main window's
// screens come first; then the page goes to the map-only window's address, where this driver runs again.
(async () => {
  const t = window.__selvaneTest;
  const hooks = {
    resize: (width, height) => t('resize', { width, height }),
    snapshot: (name) => t('snapshot', { name: `host-${name}` }),
  };
  const mapWindow = location.search.includes('view=map');
  try {
    if (!mapWindow) {
      const results = await window.__layoutScreens.run(hooks, TEST);
      await t('report', { data: { window: 'main', results } });
      location.href = `index.html${TEST.mapQuery}`;
      return;
    }
    const results = await window.__layoutScreens.runMapWindow(hooks, TEST);
    await t('report', { data: { window: 'map', results } });
    await t('quit', { code: 0 });
  } catch (e) {
    await t('report', { data: { window: mapWindow ? 'map' : 'main', error: String((e && e.stack) || e) } });
    try { await t('snapshot', { name: 'host-layout-failed' }); } catch { /* the report says enough */ }
    await t('quit', { code: 1 });
  }
})();
