// Runs in every page the test host shows while the crash test kills its web process: on the app it waits for the
// engine and reports, with whether a mark it left in the page's storage before a crash is still there; on the notice
// that replaces a page which keeps stopping, it reports the notice and follows its link back to the app, as a user
// would. The shell script does the killing and ends the host.
(async () => {
  const t = window.__selvaneTest;
  const notice = document.getElementById('selvane-page-stopped');
  if (notice) {
    const link = document.getElementById('selvane-reload');
    await t('snapshot', { name: 'crash-notice' });
    await t('report', { data: { page: 'notice', href: location.href, text: notice.textContent, link: link && link.href } });
    link.click();
    return;
  }
  const deadline = Date.now() + 30000;
  while (!window.__engineReady && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const marked = localStorage.getItem('selvane-crash-test') === TEST.mark;
  localStorage.setItem('selvane-crash-test', TEST.mark);
  await t('report', { data: { page: 'app', href: location.href, engineReady: window.__engineReady === true, marked } });
})();
