// Runs in the page of the test host for the host's frame benchmark (web/bench/host-frames.bench.ts): the map
// repainting with no race, the race loaded by its link, played at 20 x with ten boats' tail trails, then drawn and
// paused while the map repaints. The runner puts TEST ({ link, loadMs, playMs, repaintMs }), page-prelude.js and the
// page-side runs of web/bench/play-frames.ts (installFrameTimers, repaintFrames, playWithTrails) before it.
(async () => {
  const t = window.__selvaneTest;
  const report = {};
  try {
    installFrameTimers();
    await until('the engine', () => window.__engineReady === true && window.__mapPanel, 60000);
    await until('the map', () => window.__mapPanel.isLoaded, 60000);
    report.viewport = [innerWidth, innerHeight, devicePixelRatio];
    report.emptyMap = await repaintFrames(TEST.repaintMs);
    const began = performance.now();
    await loadByLink(TEST.link, TEST.loadMs);
    report.loadMs = performance.now() - began;
    report.loaded = window.playbackStream.isLoaded;
    console.log('fleet frames: loaded');
    report.play = await playWithTrails(TEST.playMs);
    report.stillRace = await repaintFrames(TEST.repaintMs);
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.error = String((e && e.stack) || e);
  }
  await t('report', { data: report });
  await t('quit', { code: report.ok ? 0 : 1 });
})();
