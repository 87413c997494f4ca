// Runs in the page of the test host and calls every host service through the bridge. TEST (prepended by the
// runner) holds the folders: TEST.home (a scratch folder under the home folder), TEST.outside (a folder outside
// every scope) and TEST.readonly (where the test disk refuses writes).
(async () => {
  const t = window.__selvaneTest;
  const host = window.__SELVANE_HOST__;
  const results = [];
  const check = (name, ok, detail) => results.push({ name, ok: !!ok, detail: ok ? undefined : detail });
  const rejection = async (p) => { try { await p; return null; } catch (e) { return e; } };
  const invoke = (op, args) => host.invoke(op, args);
  const bytesOf = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) & 255);
  const same = (a, b) => a instanceof Uint8Array && a.length === b.length && a.every((v, i) => v === b[i]);
  const H = TEST.home;

  try {
    check('bridge is on the global object before the page script', typeof host === 'object' && host.label === 'main', typeof host);

    // Files.
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    await invoke('fs.writeFile', { path: `${H}/all.bin`, bytes: all });
    check('bytes 0x00-0xFF come back as they went', same(await invoke('fs.readFile', { path: `${H}/all.bin` }), all));
    const big = bytesOf(5 * 1024 * 1024 + 3);
    await invoke('fs.writeFile', { path: `${H}/big.bin`, bytes: big });
    check('a 5 MB file travels as binary', same(await invoke('fs.readFile', { path: `${H}/big.bin` }), big));
    await invoke('fs.writeFile', { path: `${H}/all.bin`, bytes: new Uint8Array([9, 8, 7]) });
    check('writing a file that exists replaces it', same(await invoke('fs.readFile', { path: `${H}/all.bin` }), new Uint8Array([9, 8, 7])));
    await invoke('fs.writeFile', { path: `${H}/empty.bin`, bytes: new Uint8Array(0) });
    check('an empty file can be written and read', same(await invoke('fs.readFile', { path: `${H}/empty.bin` }), new Uint8Array(0)));
    await invoke('fs.mkdir', { path: `${H}/x/y/z`, recursive: true });
    const again = await rejection(invoke('fs.mkdir', { path: `${H}/x/y/z`, recursive: true }));
    check('creating a folder that exists succeeds', again === null, again);
    await invoke('fs.writeFile', { path: `${H}/x/y/z/t.txt`, bytes: new Uint8Array([0x61, 0xff, 0x62, 0xe2, 0x82, 0x63, 0xf0, 0x9f, 0x98, 0x80]) });
    const text = await invoke('fs.readTextFile', { path: `${H}/x/y/z/t.txt` });
    check('invalid UTF-8 reads with replacement characters', text === 'a\uFFFDb\uFFFDc\u{1F600}', JSON.stringify(text));
    const missing = await rejection(invoke('fs.readTextFile', { path: `${H}/missing.json` }));
    check('a failed text read names the path and the system error', String(missing) === `failed to read file as text at path: ${H}/missing.json with error: No such file or directory (os error 2)` && missing.code === 'not-found', [String(missing), missing?.code]);
    const missingBytes = await rejection(invoke('fs.readFile', { path: `${H}/missing.vkx` }));
    check('a failed byte read names the path and the system error', String(missingBytes) === `failed to read file at path: ${H}/missing.vkx with error: No such file or directory (os error 2)`, String(missingBytes));
    const refused = await rejection(invoke('fs.writeFile', { path: `${TEST.readonly}/r1.json`, bytes: new Uint8Array([1]) }));
    check('a refused write carries the system wording and its code', refused instanceof Error && refused.message === `failed to write bytes to file at path: ${TEST.readonly}/r1.json with error: Operation not permitted (os error 1)` && refused.code === 'permission-denied', [String(refused), refused?.code]);
    const notDir = await rejection(invoke('fs.mkdir', { path: `${H}/all.bin/sub`, recursive: true }));
    check('a failed folder creation names the path', String(notDir).startsWith(`failed to create directory at path: ${H}/all.bin/sub with error: Not a directory (os error 20)`) && notDir.code === 'failed', [String(notDir), notDir?.code]);

    // Scopes.
    for (const p of ['/etc/selvane-test', `${H}/../../etc/passwd`, `${TEST.outside}/a.json`, 'relative/a.json']) {
      const e = await rejection(invoke('fs.writeFile', { path: p, bytes: new Uint8Array([1]) }));
      check(`writing ${p} is refused`, String(e) === `forbidden path: ${p}` && e.code === 'forbidden', [String(e), e?.code]);
    }
    const notAllowed = await rejection(invoke('fs.remove', { path: `${H}/all.bin` }));
    check('an operation outside the grants is refused by name', String(notAllowed) === 'command fs.remove not allowed' && notAllowed.code === 'forbidden', [String(notAllowed), notAllowed?.code]);
    const badUrl = await rejection(invoke('opener.openUrl', { url: 'file:///etc/passwd' }));
    check('a file link is not opened', String(badUrl) === 'Not allowed to open url file:///etc/passwd' && badUrl.code === 'forbidden', String(badUrl));
    const jsUrl = await rejection(invoke('opener.openUrl', { url: 'javascript:alert(1)' }));
    check('a script link is not opened', String(jsUrl) === 'Not allowed to open url javascript:alert(1)', String(jsUrl));

    // Pickers.
    await t('next-open', { answer: null });
    check('a cancelled open picker answers null', (await invoke('dialog.open', { multiple: true })) === null);
    await t('next-open', { answer: TEST.outside });
    const folder = await invoke('dialog.open', { directory: true, title: 'Choose a folder' });
    check('a picked folder comes back as its path', folder === TEST.outside, folder);
    await invoke('fs.mkdir', { path: `${TEST.outside}/event/races`, recursive: true });
    await invoke('fs.writeFile', { path: `${TEST.outside}/event/races/r1.json`, bytes: new Uint8Array([123, 125]) });
    check('a picked folder admits its whole tree', (await invoke('fs.readTextFile', { path: `${TEST.outside}/event/races/r1.json` })) === '{}');
    await t('next-open', { answer: ['/srv/a.vkx', '/srv/b.vkx'] });
    const several = await invoke('dialog.open', { multiple: true, filters: [{ name: 'Sessions', extensions: ['vkx', 'json'] }] });
    check('an open picker with multiple answers a list', JSON.stringify(several) === '["/srv/a.vkx","/srv/b.vkx"]', several);
    await t('next-open', { answer: ['/srv/one.json'] });
    check('an open picker without multiple answers one path', (await invoke('dialog.open', { filters: [] })) === '/srv/one.json');
    await t('next-save', { answer: `${TEST.outside}2/race.json` });
    check('a save picker answers the chosen path', (await invoke('dialog.save', { defaultPath: 'race.json', filters: [{ name: 'JSON', extensions: ['json'] }] })) === `${TEST.outside}2/race.json`);
    await t('next-save', { answer: null });
    check('a cancelled save picker answers null', (await invoke('dialog.save', { defaultPath: 'x.json' })) === null);

    // Alert: returns at once, the text reaches the message box.
    const before = performance.now();
    const ret = window.alert('Failed to load archive:\nsecond line');
    check('alert returns at once', ret === undefined && performance.now() - before < 50);
    window.alert();

    // Links.
    const link = (attrs) => {
      const a = document.createElement('a');
      Object.assign(a, attrs);
      a.textContent = 'link';
      document.body.appendChild(a);
      return a;
    };
    const href = location.href;
    link({ href: 'https://example.org/news', target: '_blank' }).click();
    link({ href: 'mailto:race@club.org' }).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    link({ href: 'https://example.org/meta', target: '_blank' }).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, metaKey: true }));
    const handled = link({ href: 'https://example.org/handled', target: '_blank' });
    handled.addEventListener('click', (e) => e.preventDefault());
    handled.click();
    link({ href: 'ftp://example.org/x', target: '_blank' }).click();
    const span = document.createElement('span');
    link({ href: 'tel:+4512345678', target: '_blank' }).appendChild(span);
    span.click();
    await invoke('opener.openUrl', { url: 'https://example.org/direct' });
    await new Promise((r) => setTimeout(r, 300));
    check('the page stays where it was', location.href === href);

    // Window.
    await invoke('window.setTitle', { title: 'Selvane v4.9' });
    check('the window title is set', (await t('title')) === 'Selvane v4.9');
    check('the window is not full screen', (await invoke('window.isFullscreen', {})) === false);
    const sizes = [];
    const stop = await host.listen('resized', (e) => sizes.push(e.payload));
    await t('resize', { width: 1000, height: 700 });
    await new Promise((r) => setTimeout(r, 500));
    check('a resize reaches the page in physical pixels', sizes.length > 0 && sizes[sizes.length - 1].width === 1000, JSON.stringify(sizes));
    stop();
    const fs = await rejection(invoke('window.setFullscreen', { fullscreen: 'yes' }));
    check('set full screen wants true or false', fs?.code === 'invalid-argument' && String(fs) === 'fullscreen must be true or false', String(fs));

    // The web view's own file inputs.
    const pick = async (input, answer) => {
      await t('next-open', { answer });
      Object.assign(input.style, { position: 'fixed', left: '0px', top: '0px', width: '300px', height: '60px', zIndex: 99999 });
      document.body.appendChild(input);
      const changed = new Promise((r) => input.addEventListener('change', r, { once: true }));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await t('click', { x: 40, y: 30 });
      await Promise.race([changed, new Promise((r) => setTimeout(r, 3000))]);
      input.remove();
      return Array.from(input.files || []);
    };
    const files = document.createElement('input');
    files.type = 'file';
    files.multiple = true;
    const picked = await pick(files, [`${H}/all.bin`, `${H}/empty.bin`]);
    check('a file input with multiple gets several files', picked.map((f) => f.name).join(',') === 'all.bin,empty.bin' && picked[0].size === 3, picked.map((f) => f.name));
    const dir = document.createElement('input');
    dir.type = 'file';
    dir.webkitdirectory = true;
    const inFolder = await pick(dir, `${TEST.outside}/event`);
    check('a folder input gets the folder\'s files', inFolder.some((f) => f.webkitRelativePath === 'event/races/r1.json'), inFolder.map((f) => f.webkitRelativePath));

    const rec = await t('recorded');
    const o1 = rec.opened[1];
    check('picker options reach the native picker', o1.window === 'main' && o1.multiple === false && o1.directory === true && o1.title === 'Choose a folder' &&
      rec.opened[2].filters.length === 1 && rec.opened[2].filters[0].name === 'Sessions' &&
      rec.opened[2].filters[0].extensions.join() === 'vkx,json', rec.opened);
    check('the file inputs asked for files and for a folder', rec.opened.length === 6 && rec.opened[4].multiple === true && rec.opened[5].directory === true, rec.opened.slice(4));
    check('save picker gets its proposed name', rec.saved[0].defaultPath === 'race.json', rec.saved);
    check('alerts reach the message box', JSON.stringify(rec.messages) === JSON.stringify(['Failed to load archive:\nsecond line', '']), rec.messages);
    check('only admitted outgoing links were opened', JSON.stringify(rec.launched) === JSON.stringify(['https://example.org/news', 'mailto:race@club.org', 'tel:+4512345678', 'https://example.org/direct']), rec.launched);
  } catch (e) {
    check('the driver ran to its end', false, String(e && e.stack || e));
  }
  await t('report', { data: results });
  await t('quit', { code: results.every((r) => r.ok) ? 0 : 1 });
})();
