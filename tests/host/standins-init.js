// Runs at document start in the test host's page: the map's imagery from the tile stand-in, and the page's telemetry
// address routed to the telemetry stand-in, as the browser tests route it. The runner puts STANDINS ({ telemetry,
// tiles }: the stand-ins' origins) before it.
window.__SELVANE_SETTINGS__ = { imageryOrigin: STANDINS.tiles };
(() => {
  const real = window.fetch.bind(window);
  const builtIn = 'http://127.0.0.1:8787';
  window.fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    return url.startsWith(builtIn) ? real(STANDINS.telemetry + url.slice(builtIn.length), init) : real(input, init);
  };
})();
