// The layout check's screens, run inside the page after tests/host/page-prelude.js (sleep, until, loadByLink) and
// layout-probe.js, in Chromium and in the host alike. The runner outside gives two hooks: resize(width, height) and
// snapshot(name); `run` loads the demo race by its link, then opens each screen at each size, checks it with the probe
// and snapshots it. `runMapWindow` does the same for the map-only window (the page opened with "?view=map&…"). Both
// return [{ screen, size, faults, counted }].
(() => {
  const $ = (id) => document.getElementById(id);
  const pb = () => window.playbackStream;
  const store = () => pb().deps.store;
  const map = () => window.__mapPanel.map;
  const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
  // The map settled and drawn before a check or a snapshot. Monitor mode and the map window resize the map a moment
  // after their change, and a resize clears the canvas until the next frame: first no resize for a while, then a
  // fresh frame drawn with every tile and source loaded ('idle' follows such a frame), then two more frames so the
  // engine has put it on screen.
  const idle = async () => {
    const m = map();
    let last = Date.now();
    const resized = () => (last = Date.now());
    m.on('resize', resized);
    try {
      await until('the map to stop resizing', () => Date.now() - last > 400, 10000);
    } finally {
      m.off('resize', resized);
    }
    const drawn = new Promise((ok) => m.once('idle', ok));
    m.triggerRepaint();
    let late;
    await Promise.race([drawn, new Promise((_, fail) => (late = setTimeout(() => fail(new Error('the map did not finish drawing within 20 s')), 20000)))]);
    clearTimeout(late);
    await frame();
    await frame();
  };
  const openGroup = (panelId) => {
    const g = document.querySelector(`.qel-group[data-panel-id="${panelId}"]`);
    if (g && g.classList.contains('qel-collapsed')) g.querySelector('.qel-head').click();
  };
  const competitors = () => Object.entries(pb().boatTracks).filter(([, t]) => !t.isMark && !t.isRC).map(([id]) => id);
  const fleetEntry = (pred) => Object.values(store().get('fleet') || {}).find(pred);
  const fire = (type, entry) => {
    const m = map();
    const lngLat = { lng: entry.lon, lat: entry.lat };
    const point = m.project([entry.lon, entry.lat]);
    m.fire(type, { point, lngLat, originalEvent: new MouseEvent(type), preventDefault() {} });
  };
  const closePopups = () => {
    for (const p of document.querySelectorAll('.rename-popup, .drop-mark-popup')) p.remove();
  };
  const frameCourse = async () => {
    const course = Object.values(store().get('fleet')).filter((e) => e.isMark || e.isRC);
    const lons = course.map((e) => e.lon), lats = course.map((e) => e.lat);
    map().fitBounds([[Math.min(...lons), Math.min(...lats)], [Math.max(...lons), Math.max(...lats)]], { padding: 80, duration: 0 });
    await idle();
  };

  // A leaderboard figure, name or heading split over two lines reads as two values: each cell keeps to one line.
  const leaderboardCellsOnOneLine = () => {
    const faults = [];
    const range = document.createRange();
    for (const td of document.querySelectorAll('#fs-leaderboard th, #fs-leaderboard td')) {
      const tops = [];
      const walk = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) if (r.width >= 1 && !tops.some((t) => Math.abs(t - r.top) < 3)) tops.push(r.top);
      }
      if (tops.length > 1) faults.push(`leaderboard cell "${td.textContent.trim()}" wraps onto ${tops.length} lines`);
    }
    return faults;
  };

  // Each screen: open(), then the check (with the screen's own, if any), then close() back to the main window with
  // the race loaded.
  const SCREENS = [
    {
      name: 'main',
      open: async () => {
        openGroup('live-stream-container');
        await frameCourse();
      },
      close: async () => {},
    },
    {
      name: 'mark-editor',
      open: async () => {
        $('map-toggle-mark-edit-btn').click();
        await idle();
        const mark = fleetEntry((e) => e.isMark && e.semanticRole === 'top') || fleetEntry((e) => e.isMark);
        fire('click', mark);
        await until('the mark editor', () => document.querySelector('.rename-popup'), 5000);
        await sleep(300);
      },
      close: async () => {
        closePopups();
        $('map-toggle-mark-edit-btn').click();
        await until('the edit mode to end', () => store().get('isMarkEditMode') !== true, 5000);
        await until('the rebuild after editing', () => store().get('apiStatus') !== 'loading', 60000);
        await idle();
      },
    },
    {
      name: 'rename',
      open: async () => {
        // The mark editor's rebuild may still be under way: its tracks come back with the selection.
        const selectedTrack = () => pb().boatTracks[(store().get('selectedBoats') || [])[0]];
        await until('the selected boat after the rebuild', selectedTrack, 60000);
        const sail = selectedTrack().sailNum;
        const boat = fleetEntry((e) => e.sail === sail);
        map().jumpTo({ center: [boat.lon, boat.lat] });
        await idle();
        fire('dblclick', boat);
        await until('the rename dialog', () => document.querySelector('.rename-popup'), 5000);
        await sleep(300);
      },
      close: async () => closePopups(),
    },
    {
      name: 'standings',
      open: async () => {
        openGroup('device-panel-container');
        $('btn-open-standings-modal').click();
        await until('the standings', () => $('btn-close-standings'), 5000);
        await sleep(200);
      },
      close: async () => $('btn-close-standings').click(),
    },
    {
      name: 'monitor',
      open: async () => {
        $('dual-monitor-btn').click();
        await until('the monitor bar', () => $('fs-control-bar') && $('fs-control-bar').offsetParent, 5000);
        await idle();
        // A selected boat just inside the bar's top edge: right above it, its pop-up would run under the bar.
        const bar = $('fs-control-bar').getBoundingClientRect();
        const id = String((store().get('selectedBoats') || [])[0]);
        const boat = fleetEntry((e) => String(e.sn) === id || e.sail === id);
        const at = map().project([boat.lon, boat.lat]);
        map().panBy([at.x - (bar.left + bar.width / 2), at.y - (bar.top + 30)], { duration: 0 });
        await idle();
      },
      extra: leaderboardCellsOnOneLine,
      close: async () => {
        $('fs-exit').click();
        await until('the monitor mode to end', () => !document.body.classList.contains('map-expanded'), 5000);
        await idle();
      },
    },
    {
      name: 'leaderboard',
      open: async () => {
        window.__fsLeaderboard.show();
        await until('the leaderboard', () => $('fs-leaderboard') && $('fs-leaderboard').offsetParent, 5000);
        await sleep(300);
      },
      extra: leaderboardCellsOnOneLine,
      close: async () => window.__fsLeaderboard.hide(),
    },
    {
      name: 'blue-map',
      open: async () => {
        $('map-basemap-btn').click();
        await idle();
      },
      close: async () => {
        $('map-basemap-btn').click();
        await idle();
      },
    },
  ];

  // The host resizes its whole window, menu bar included: the page gets the width and a little less height.
  async function setSize(hooks, width, height) {
    await hooks.resize(width, height);
    await until(`the window at ${width} x ${height}`, () => innerWidth === width && innerHeight <= height && innerHeight > height - 80, 10000);
    await sleep(300);
    await idle();
  }

  async function checkScreen(hooks, screen, size, results, extra) {
    await idle();
    const { faults, counted } = window.__layoutProbe.check();
    if (extra) faults.push(...extra());
    results.push({ screen, size, faults, counted });
    await hooks.snapshot(`layout-${screen}-${size}`);
  }

  async function run(hooks, options) {
    const results = [];
    await until('the engine', () => window.__engineReady === true && window.__mapPanel && window.__mapPanel.isLoaded, 60000);
    await loadByLink(options.link, options.loadMs);
    for (const id of competitors().slice(0, 3)) pb().toggleSelectBoat(id);
    pb().seek(store().get('raceInfo').gunTs + 6 * 60000);
    await sleep(500);
    for (const [width, height] of options.sizes) {
      await setSize(hooks, width, height);
      for (const s of SCREENS) {
        await s.open();
        await checkScreen(hooks, s.name, `${width}x${height}`, results, s.extra);
        await s.close();
      }
    }
    return results;
  }

  async function runMapWindow(hooks, options) {
    const results = [];
    await until('the map window', () => window.__engineReady === true && pb() && pb().isLoaded && window.__mapPanel.isLoaded, options.loadMs);
    await until('the dashboards', () => document.querySelectorAll('.floating-dashboard-panel').length === 3, 30000);
    pb().seek(store().get('raceInfo').gunTs + 6 * 60000);
    for (const [width, height] of options.sizes) {
      await setSize(hooks, width, height);
      await frameCourse();
      await checkScreen(hooks, 'map-window', `${width}x${height}`, results);
    }
    return results;
  }

  window.__layoutScreens = { run, runMapWindow };
})();
