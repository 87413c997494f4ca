// Runs in the page of the test host for the screenshot check (tests/host/screens.mjs, which puts TEST and
// page-prelude.js before it). Loads the demo by typing its link and pressing Enter, pauses a few minutes after the
// gun, and at each window size asks the runner to capture the window as X shows it, handing it where the header's
// controls, the title and the boats are. Then the map's one-shot camera moves: a milestone flies to the leader, and
// the selected boat's zoom brings it into view.
(async () => {
  const t = window.__selvaneTest;
  const out = { shots: [], camera: {}, errors: [] };
  const ask = async (name) => {
    const res = await fetch(`${TEST.shots}/shot`, { method: 'POST', body: JSON.stringify({ name, ...layout() }) });
    if (!res.ok) throw new Error(`the runner could not take ${name}: ${res.status}`);
    out.shots.push(await res.json());
  };
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  const shownIn = (el) => el.offsetParent !== null && getComputedStyle(el).visibility !== 'hidden';
  // What the runner checks against the pixels: the header's row, its controls, and the boats on the map.
  const layout = () => {
    const header = document.querySelector('header');
    const controls = [...header.querySelectorAll('button, input:not([type=file]), h1, .header-event-info, select')]
      .filter(shownIn)
      .map((el) => ({
        id: el.id || el.className || el.tagName,
        inRow: !!el.closest('.api-controls'),
        rect: rect(el),
        clipped: el.tagName !== 'INPUT' && el.scrollWidth > el.clientWidth + 1,
        text: el.tagName === 'INPUT' ? el.value : el.textContent.trim(),
      }));
    const map = window.__mapPanel.map;
    const box = rect(document.getElementById('map-container'));
    const fleet = window.playbackStream.deps.store.get('fleet') || {};
    const boats = Object.values(fleet)
      .filter((e) => !e.isMark && !e.isRC && Number.isFinite(e.lat) && Number.isFinite(e.lon))
      .map((e) => {
        const p = map.project([e.lon, e.lat]);
        return { sail: e.sail, x: box.left + p.x, y: box.top + p.y };
      })
      .filter((p) => p.x > box.left + 20 && p.x < box.right - 20 && p.y > box.top + 20 && p.y < box.bottom - 20);
    const notice = document.querySelector('.map-imagery-notice');
    return {
      viewport: [innerWidth, innerHeight],
      header: rect(header),
      link: rect(document.getElementById('vakaros-url-input')),
      controls,
      map: box,
      boats,
      notice: notice ? { text: notice.textContent, rect: rect(notice) } : null,
      mapError: window.__mapPanel.mapError,
      camera: { zoom: map.getZoom(), center: map.getCenter().toArray(), rendered: map.queryRenderedFeatures({ layers: ['layer-fleet'] }).length },
    };
  };

  try {
    await until('the engine', () => window.__engineReady === true && window.__mapPanel, 60000);
    await until('the map', () => window.__mapPanel.isLoaded, 60000);
    await t('resize', { width: 1440, height: 900 });
    const input = document.getElementById('vakaros-url-input');
    input.focus();
    input.value = TEST.link;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    const s = window.playbackStream;
    const store = s.deps.store;
    await until('the race after Enter', () => store.get('apiStatus') === 'idle' && Object.keys(store.get('fleet') || {}).length > 0, TEST.loadMs);
    s.seek(store.get('raceInfo').gunTs + 4 * 60000);
    if (s.isPlaying) s.stop();
    // Leave the link in the field, as a user who pasted it sees it.
    input.value = TEST.link;
    input.blur();
    await sleep(1500);
    for (const [w, h] of TEST.sizes) {
      await t('resize', { width: w, height: h });
      await until(`the page at ${w} px wide`, () => innerWidth === w, 10000);
      // No redraw is asked for: the map must draw itself again after the resize, paused as it is. It is given
      // until it settles (a busy machine takes a while to cut the race's data into tiles), 15 s at most.
      await sleep(1000);
      const map = window.__mapPanel.map;
      await Promise.race([new Promise((ok) => (map.loaded() ? ok() : map.once('idle', ok))), sleep(15000)]);
      await sleep(1000);
      await ask(`${TEST.name}-${w}x${h}`);
    }

    // The camera: a milestone's dot seeks and flies to the leader; the selected boat's zoom centres it.
    const map = window.__mapPanel.map;
    const inView = (e) => !!e && map.getBounds().contains([e.lon, e.lat]);
    map.jumpTo({ center: [map.getCenter().lng + 0.05, map.getCenter().lat + 0.05], zoom: 15 });
    const dot = document.querySelector('.milestone-dot');
    if (dot) {
      dot.click();
      await sleep(2500);
      const fleet = store.get('fleet');
      const leader = Object.values(fleet).find((e) => !e.isMark && !e.isRC && e.rank === 1);
      out.camera.leader = { dot: dot.dataset.name, inView: inView(leader), zoom: map.getZoom() };
    } else out.camera.leader = { dot: null };
    map.jumpTo({ center: [map.getCenter().lng + 0.05, map.getCenter().lat + 0.05], zoom: 15 });
    const boat = Object.entries(s.boatTracks).find(([, tr]) => !tr.isMark && !tr.isRC);
    s.toggleSelectBoat(boat[0]);
    document.getElementById('bs-zoom').click();
    await sleep(500);
    const picked = Object.values(store.get('fleet')).find((e) => e.sail === boat[1].sailNum);
    out.camera.selected = { sail: boat[1].sailNum, inView: inView(picked) };
    s.toggleSelectBoat(boat[0]);
    const leaderBtn = document.getElementById('map-leader-btn');
    const before = map.getLayoutProperty('layer-leader-line', 'visibility');
    leaderBtn.click();
    out.camera.leaderLines = [before, map.getLayoutProperty('layer-leader-line', 'visibility')];
    leaderBtn.click();
  } catch (e) {
    out.errors.push(String((e && e.stack) || e));
  }
  await t('report', { data: out });
  await t('quit', { code: out.errors.length ? 1 : 0 });
})();
