// Runs in the page of the test host: the main road as a user walks it. Pastes the demo link, loads the event from
// the telemetry stand-in, selects three boats, plays at 20x from six minutes after the gun, pauses, frames the
// course, reports what the map drew, snapshots the window, lets the map redraw on every frame for 8 s, prints the
// standings and switches the fleet course engine on. The runner puts TEST (the link) and page-prelude.js (sleep,
// until, loadByLink) before it.
(async () => {
  const t = window.__selvaneTest;
  const report = { steps: {} };
  const began = Date.now();
  const mark = (step) => (report.steps[step] = Date.now() - began);
  try {
    await until('the engine', () => window.__engineReady === true && window.__mapPanel, 60000);
    const panel = window.__mapPanel;
    await until('the map', () => panel.isLoaded, 60000);
    mark('ready');

    await loadByLink(TEST.link, TEST.loadMs);
    const s = window.playbackStream;
    const store = s.deps.store;
    mark('loaded');
    report.regattaInfo = store.get('regattaInfo');

    const boats = Object.entries(s.boatTracks).filter(([, tr]) => !tr.isMark && !tr.isRC).map(([id]) => id);
    for (const id of boats.slice(0, 3)) s.toggleSelectBoat(id);
    s.seek(store.get('raceInfo').gunTs + 6 * 60000);
    const before = s.currentTs;
    document.querySelector('.qel-group[data-panel-id="live-stream-container"] .qel-head')?.click();
    const speed = document.getElementById('ls-speed-select');
    speed.value = '20';
    speed.dispatchEvent(new Event('change', { bubbles: true }));
    document.getElementById('ls-play-btn').click();
    await until('the playhead to move 20 s', () => s.currentTs > before + 20000, 90000);
    document.getElementById('ls-play-btn').click();
    mark('played');
    report.playhead = { movedMs: s.currentTs - before, playing: s.isPlaying, raceInfoTs: store.get('raceInfo').currentTs === s.currentTs };

    // The course in view: the box of the marks and the committee boat.
    const map = panel.map;
    const course = Object.values(store.get('fleet')).filter((e) => e.isMark || e.isRC);
    const lons = course.map((e) => e.lon);
    const lats = course.map((e) => e.lat);
    const idle = new Promise((ok) => map.once('idle', ok));
    map.fitBounds([[Math.min(...lons), Math.min(...lats)], [Math.max(...lons), Math.max(...lats)]], { padding: 60, duration: 0 });
    await Promise.race([idle, sleep(20000)]);
    const count = (layer) => map.queryRenderedFeatures({ layers: [layer] }).length;
    report.drawn = {
      boats: count('layer-fleet'), marks: count('layer-circle-marks'), trails: count('layer-boat-trails'),
      start: count('layer-start-line'), rc: count('layer-fleet-rc'),
    };
    report.popups = document.querySelectorAll('.boat-data-popup').length;
    report.trackQuality = Object.keys(store.get('trackQuality') || {}).length;
    report.alerts = (await t('recorded')).messages;
    mark('drawn');
    await t('snapshot', { name: 'host-main-road' });

    // The map redrawn on every frame for a while with the race on it: in software GL, WebKit's compositor thread
    // crashed while the map redrew on every frame.
    map.repaint = true;
    report.repaintedFrames = await new Promise((done) => {
      let frames = 0;
      const end = performance.now() + 8000;
      const frame = (now) => (++frames, now < end ? requestAnimationFrame(frame) : done(frames));
      requestAnimationFrame(frame);
    });
    map.repaint = false;
    mark('repainted');

    // The printable report: the host opens no second window, so it prints from a hidden frame of the page.
    const opened = [];
    const realOpen = window.open;
    window.open = (...args) => (opened.push(args), realOpen.apply(window, args));
    document.getElementById('btn-open-standings-modal').click();
    await until('the standings', () => document.getElementById('btn-export-pdf'), 10000);
    document.getElementById('btn-export-pdf').click();
    await until('the print frame', () => document.getElementById('standings-print-frame'), 10000);
    const frame = document.getElementById('standings-print-frame');
    // The page asks to print 350 ms after the frame has loaded.
    let printed = 0;
    for (let waited = 0; waited < 10000 && printed === 0; waited += 200) {
      await sleep(200);
      printed = (await t('recorded')).printed;
    }
    const style = getComputedStyle(frame);
    report.print = {
      windowOpened: opened.length,
      hidden: style.visibility === 'hidden' && frame.offsetWidth === 0 && frame.offsetHeight === 0,
      report: /<table/i.test(frame.srcdoc) && (frame.contentDocument?.querySelectorAll('tr').length ?? 0) > 1,
      printed,
    };
    window.open = realOpen;
    document.getElementById('btn-close-standings')?.click();
    mark('printed');

    // The fleet course engine switched on: it runs in its worker, loaded from the app's scheme beside the page.
    document.getElementById('map-engine-toggle-btn').click();
    await until('the engine result', () => store.get('engineV2Result') || store.get('engineV2Error'), 60000);
    const view = store.get('engineV2Result');
    report.engine = {
      error: store.get('engineV2Error') ?? null,
      letter: view?.course?.letter ?? null,
      boats: view?.boats?.length ?? 0,
      box: document.getElementById('map-engine-v2-info')?.innerText.split('\n')[0] ?? '',
    };
    mark('engine');
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.error = String(e && e.stack || e);
    try { report.alerts = (await t('recorded')).messages; } catch { /* none */ }
    try { await t('snapshot', { name: 'host-main-road-failed' }); } catch { /* the report says enough */ }
  }
  await t('report', { data: report });
  await t('quit', { code: report.ok ? 0 : 1 });
})();
