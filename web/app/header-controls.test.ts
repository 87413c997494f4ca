// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { quietStore } from '../playback/test-harness';
import { installClearCache, installLoadButton, installLoadingOverlay, createOnLoad, type HeaderDeps } from './header-controls';

const HEADER = `
  <div id="loading-overlay" style="display: none;"><div id="loading-status-text">📡 Connecting to Vakaros servers...</div></div>
  <input id="vakaros-url-input"><button id="load-url-btn">Load</button><button id="clear-cache-btn">Clear</button>
  <div class="header-event-info">READY TO LOAD REGATTA</div>`;

function header() {
  document.body.innerHTML = HEADER;
  const store = quietStore();
  const calls: string[] = [];
  const infos: unknown[] = [];
  let finish: () => void = () => {};
  const deps: HeaderDeps = {
    document,
    store,
    host: () => null,
    alert: (m) => calls.push(`alert ${m}`),
    streamService: {
      loadAndStart: (id, division, info) => {
        calls.push(`load ${id} ${division}`);
        infos.push(info);
        return new Promise<void>((ok) => (finish = ok));
      },
      clearCache: (purge, forget) => void calls.push(`clearCache ${purge} ${forget}`),
    },
  };
  const el = <T extends HTMLElement>(sel: string) => document.querySelector(sel) as T;
  return { deps, store, calls, infos, finish: () => finish(), el };
}

const settle = () => new Promise((ok) => setTimeout(ok, 0));

describe('the Load button', () => {
  let h: ReturnType<typeof header>;
  beforeEach(() => {
    h = header();
    installLoadButton(h.deps, (id, division, info) => h.deps.streamService.loadAndStart(id, division, info));
  });

  it('starts the load of the link, naming the event, and is busy only until it settles', async () => {
    h.el<HTMLInputElement>('#vakaros-url-input').value = '  https://v.example/watch/ev1/Open%20A?r=2 ';
    h.el<HTMLButtonElement>('#load-url-btn').click();
    const button = h.el<HTMLButtonElement>('#load-url-btn');
    expect([button.textContent, button.disabled]).toEqual(['Loading...', true]);
    expect(h.calls).toEqual(['load ev1 Open A']);
    expect(h.infos).toEqual([{ eventId: 'ev1', division: 'Open A', eventName: 'Open A Regatta', class: 'Open A', venue: '' }]);
    // The header and the event's names are the load's to change, once the event could be read.
    expect(h.store.get('regattaInfo')).toBeUndefined();
    expect(h.el('.header-event-info').textContent).toBe('READY TO LOAD REGATTA');
    h.finish();
    await settle();
    expect([button.textContent, button.disabled]).toEqual(['Load', false]);
  });

  it('leaves everything as it was for an empty field or a text without a link', () => {
    for (const text of ['', '   ', 'https://v.example/event/1']) {
      h.el<HTMLInputElement>('#vakaros-url-input').value = text;
      h.el<HTMLButtonElement>('#load-url-btn').click();
    }
    expect(h.calls).toEqual(['alert Invalid Vakaros URL. Please paste a valid URL like: https://viewer.dorozuded.com/watch/EVENT_ID/DIVISION']);
    expect(h.store.get('regattaInfo')).toBeUndefined();
    expect(h.el('.header-event-info').textContent).toBe('READY TO LOAD REGATTA');
  });

  it('refuses a link with a broken percent escape with a clear message and changes nothing', async () => {
    h.el<HTMLInputElement>('#vakaros-url-input').value = 'https://v.example/watch/ev1/Open%2';
    h.el<HTMLButtonElement>('#load-url-btn').click();
    await settle();
    expect(h.calls).toEqual([
      'alert Invalid Vakaros URL. The division "Open%2" in this link has a broken percent escape (a "%" must be followed by two hex digits).',
    ]);
    expect(h.store.get('regattaInfo')).toBeUndefined();
    expect(h.store.get('loadingMessage')).toBeUndefined();
    expect(h.el<HTMLButtonElement>('#load-url-btn').disabled).toBe(false);
  });
});

describe('createOnLoad', () => {
  it('takes the race library\'s names, falling back to the division', () => {
    const h = header();
    const onLoad = createOnLoad(h.deps, (id, d, info) => h.deps.streamService.loadAndStart(id, d, info));
    void onLoad('ev2', 'Gold', { eventName: 'Spring Cup', class: 'J/70' });
    void onLoad('ev3', 'Silver');
    expect(h.infos).toEqual([
      { eventId: 'ev2', division: 'Gold', eventName: 'Spring Cup', class: 'J/70', venue: '' },
      { eventId: 'ev3', division: 'Silver', eventName: 'Silver Regatta', class: 'Silver', venue: '' },
    ]);
    expect(h.calls).toEqual(['load ev2 Gold', 'load ev3 Silver']);
  });
});

describe('the loading overlay and Clear Memory', () => {
  it('shows the overlay only while a load runs and keeps the last progress text', () => {
    const h = header();
    installLoadingOverlay(h.deps);
    installClearCache(h.deps);
    const overlay = h.el('#loading-overlay');
    const text = () => h.el('#loading-status-text').textContent;
    h.el<HTMLInputElement>('#vakaros-url-input').value = 'watch/a/b';
    h.el<HTMLButtonElement>('#clear-cache-btn').click();
    expect(h.calls).toEqual(['clearCache true true']);
    expect(h.el<HTMLInputElement>('#vakaros-url-input').value).toBe('');
    // Set while nothing loads: shown only when the next load begins.
    expect([overlay.style.display, text()]).toEqual(['none', '🗑️ Cache and overrides cleared. Ready for new regatta.']);
    h.store.set('apiStatus', 'loading');
    expect(overlay.style.display).toBe('flex');
    h.store.set('loadingMessage', '☁️ Downloading Race 2 from Vakaros...');
    h.store.set('loadingMessage', null);
    h.store.set('loadingMessage', '');
    expect(text()).toBe('☁️ Downloading Race 2 from Vakaros...');
    h.store.set('apiStatus', 'error');
    expect(overlay.style.display).toBe('none');
  });
});
