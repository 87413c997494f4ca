// Runs in every page of the test host. In the main window it opens the map-only window through the host and
// checks it over a broadcast channel (both web views share one web context); in the map-only window it answers.
(async () => {
  const t = window.__selvaneTest;
  const host = window.__SELVANE_HOST__;
  const deadline = Date.now() + 30000;
  while (!window.__engineReady && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const ch = new BroadcastChannel('selvane-hosttest');
  const store = () => window.playbackStream.deps.store;

  if (host.label === 'map-view') {
    const state = () => ({
      label: host.label,
      search: location.search,
      mapOnly: document.body.classList.contains('map-only-view'),
      title: document.title,
      courseLetter: store().get('courseLetter'),
    });
    ch.onmessage = async (e) => {
      if (e.data === 'state') ch.postMessage(state());
      if (e.data === 'snapshot') ch.postMessage({ snapshot: await t('snapshot', { name: 'map-view' }) });
      if (e.data === 'close') await host.invoke('window.close', {});
    };
    ch.postMessage(state());
    return;
  }

  const results = [];
  const check = (name, ok, detail) => results.push({ name, ok: !!ok, detail: ok ? undefined : detail });
  const rejection = async (p) => { try { await p; return null; } catch (e) { return e; } };
  const next = (pred) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no answer from the map-only window')), 30000);
    ch.addEventListener('message', function on(e) {
      if (!pred(e.data)) return;
      clearTimeout(timer);
      ch.removeEventListener('message', on);
      resolve(e.data);
    });
  });
  try {
    check('a blank window stays refused', window.open('index.html?view=map') === null);
    const bad = await rejection(host.invoke('window.openMapView', { eventId: 5 }));
    check('an event id that is no text is refused', String(bad) === 'eventId must be a text' && bad.code === 'invalid-argument', String(bad));
    check('one window before', JSON.stringify(await t('windows')) === JSON.stringify(['Selvane v4.9']), await t('windows'));

    const hello = next((d) => d && d.label);
    await host.invoke('window.openMapView', { eventId: 'E 1&x=y', division: 'J/70' });
    const seen = await hello;
    check('the map-only window is labelled map-view', seen.label === 'map-view', seen);
    check('it shows the page with the encoded query', seen.search === '?view=map&eventId=E%201%26x%3Dy&division=J%2F70', seen.search);
    check('it runs in map-only mode', seen.mapOnly === true && seen.title === 'Selvane v4.9 — Tactical Map Viewer', seen);

    await host.invoke('window.openMapView', {});
    await new Promise((r) => setTimeout(r, 300));
    const two = await t('windows');
    check('asking again opens no third window', two.length === 2 && two.includes('Selvane v4.9 — Tactical Map Viewer'), two);

    // The selection and the rest of the race state stay with each window; shared keys such as the course letter cross.
    store().set('courseLetter', 'LA2');
    const mirrored = next((d) => d && d.label && d.courseLetter === 'LA2');
    ch.postMessage('state');
    const after = await mirrored;
    check('the state mirror reaches the map-only window', after.courseLetter === 'LA2', after);

    const shot = next((d) => d && 'snapshot' in d);
    ch.postMessage('snapshot');
    check('the map-only window took its snapshot', typeof (await shot).snapshot === 'string');

    ch.postMessage('close');
    let left = [];
    for (let i = 0; i < 40; i++) {
      await new Promise((r) => setTimeout(r, 100));
      left = await t('windows');
      if (left.length === 1) break;
    }
    check('"window.close" closes the map-only window and leaves the main one', JSON.stringify(left) === JSON.stringify(['Selvane v4.9']), left);
  } catch (e) {
    check('the driver ran to its end', false, String((e && e.stack) || e));
  }
  await t('report', { data: results });
  await t('quit', { code: results.every((r) => r.ok) ? 0 : 1 });
})();
