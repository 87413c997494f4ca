// Helpers for the test scripts that run inside the page (the host's main-road driver, the layout check's screens):
// the runner puts this script before them, in the host and in Chromium alike.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
/** Waits until ok() holds, looking every 100 ms; past ms it fails, naming what it waited for. */
const until = async (what, ok, ms) => {
  const deadline = Date.now() + ms;
  while (!ok()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
};
/** Pastes a race link into the page's link field and loads it as a user does; resolves once the fleet is shown. */
const loadByLink = async (link, ms) => {
  const input = document.getElementById('vakaros-url-input');
  input.value = link;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  document.getElementById('load-url-btn').click();
  const store = window.playbackStream.deps.store;
  await until('the race', () => store.get('apiStatus') === 'idle' && Object.keys(store.get('fleet') || {}).length > 0, ms);
};
