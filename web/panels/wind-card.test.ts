// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { T0, fixes, harness, markTrack, showRace, tableOf, track } from '../playback/test-harness';
import { getPolar, savePolar, setPolarStorage } from '../wind/polar-store';
import type { DerivedWind, PolarTable, WindSample } from '../core/wind-records';
import { LiveStreamPanel } from './live-stream-panel';
import {
  NOTHING_SAVED_MESSAGE,
  NO_CLASS_MESSAGE,
  polarClassOf,
  readoutMarkup,
  shiftText,
  strengthText,
  windAt,
  windCacheKey,
  windTiles,
  windWarnings,
  type WindReadout,
  type WindServices,
} from './wind-card';

const step = (tSec: number, twdTacks: number | undefined, twsKn: number | null = null, twsTrusted = true): WindSample =>
  ({ tSec, twdTacks, twsKn, twsTrusted }) as WindSample;

function wind(over: Partial<DerivedWind> = {}): DerivedWind {
  return {
    ok: true, tacks: 24, gybes: 9, twd: 250, twsKn: 11.2, swingDeg: 14, tackAngleDeg: 84, gybeAngleDeg: 38,
    tackGybeAgreementDeg: 3, twsInsideMeasuredRange: true, polarMissing: false,
    polar: { class: 'J/70', source: 'class', edited: false, windRangeMeasuredKn: [6, 20] },
    series: [step(0, 245, 10.4), step(120, 257, 12.0, false), step(240, undefined, 13), step(360, 262, null)],
    ...over,
  };
}

describe('windAt', () => {
  it.each([
    ['the nearest step with a direction and its strength', 10, 245, 10.4, true, -5],
    ['an untrusted strength', 130, 257, 12.0, false, 7],
    ['the earlier step on a tie', 60, 245, 10.4, true, -5],
    ['a step without a direction is passed over', 200, 257, 12.0, false, 7],
    ['a step without a strength keeps the race strength', 400, 262, 11.2, true, 12],
    ['a step exactly 420 s away', 780, 262, 11.2, true, 12],
    ['the race values more than 420 s from every step', 781, 250, 11.2, true, null],
  ])('%s', (_, t, direction, strength, trusted, shift) => {
    expect(windAt(wind(), t)).toEqual({ direction, strength, trusted, shift });
  });

  it('has no shift without a race direction', () => {
    expect(windAt(wind({ twd: null }), 0).shift).toBeNull();
  });
});

describe('polarClassOf', () => {
  beforeEach(async () => {
    await loadEngineNode();
    const items = new Map<string, string>();
    setPolarStorage({ getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v), removeItem: (k) => void items.delete(k) });
  });
  afterEach(() => setPolarStorage(null));

  // A race without a class of its own carries its division's name.
  it.each([
    ['J/70 Open', 'J/70'],
    ['J70 Mix', 'J70 Mix'],
    ['Dragon Gold Cup 2024', 'Dragon'],
    ['International Etchells 22', 'International Etchells'],
    ['Open J/70', 'Open J/70'],
    ['Folkboat Nordic', 'Folkboat Nordic'],
  ])('reads %j as the class %j', (text, want) => {
    expect(polarClassOf(text, getPolar)).toBe(want);
  });

  it('keeps a polar the user saved under the whole name', () => {
    savePolar('J/70 Open', [{ twsKn: 8, upSpdKn: 5 }]);
    expect(polarClassOf('J/70 Open', getPolar)).toBe('J/70 Open');
  });
});

describe('wind card texts', () => {
  it.each([
    [7, '▲ +7° veered'],
    [-3, '▼ -3° backed'],
    [0.3, '▲ +0° steady'],
    [0.5, '▲ +1° steady'],
    [0.51, '▲ +1° veered'],
    [-0.5, '▼ 0° steady'],
    [null, '—'],
  ])('shift %s reads %j', (shift, text) => {
    expect(shiftText(shift)).toBe(text);
  });

  it.each([
    [12.34, true, '12.3 kn'],
    [12.35, false, '~12.3 kn'],
    [null, false, '—'],
  ])('strength %s (trusted %s) reads %j', (v, trusted, text) => {
    expect(strengthText(v, trusted)).toBe(text);
  });

  const now: WindReadout = { direction: 250, strength: 11, trusted: true, shift: 0 };
  it.each([
    ['nothing for a sound result', wind(), now, 'J/70', []],
    ['a missing polar, by class', wind({ polarMissing: true, twsInsideMeasuredRange: false }), now, 'Foo 22', ['No polar for Foo 22 — direction only. Add one below to get wind strength.']],
    ['a missing polar without a class', wind({ polarMissing: true }), now, null, ['No polar for this class — direction only. Add one below to get wind strength.']],
    ['wind outside the measured range', wind({ twsInsideMeasuredRange: false }), now, 'J/70', ['Wind is outside the range the J/70 polar was measured over (6–20 kn). Strength is extrapolated.']],
    ['no range warning when the range is unknown', wind({ twsInsideMeasuredRange: null }), now, 'Etchells', []],
    ['routes that disagree, after the polar', wind({ polarMissing: true, tackGybeAgreementDeg: 12 }), { ...now, trusted: false }, 'X', [
      'No polar for X — direction only. Add one below to get wind strength.',
      'The two strength routes disagree here — usually boats pinching for the windward mark. Treat the speed as a hint.',
      'Tacks and gybes disagree by 12° on average — the wind was shifty or the runs are noisy.',
    ]],
    ['no disagreement without a strength', wind({ tackGybeAgreementDeg: 10 }), { ...now, strength: null, trusted: false }, 'J/70', []],
    // A step turned round by gybes read as tacks, between two sound ones.
    ['steps far apart', wind({ series: [step(0, 31), step(120, 212), step(240, 33), step(360, 34)] }), now, 'J/70', [
      'The direction jumps by up to 179° from one step to the next — far more than the wind shifts in two minutes. Do not trust the direction here.',
    ]],
    ['steps a wind shift apart', wind({ series: [step(0, 31), step(120, 49), step(240, undefined), step(360, 40)] }), now, 'J/70', []],
  ])('warnings: %s', (_, dw, readout, cls, want) => {
    expect(windWarnings(dw, readout, cls)).toEqual(want);
  });

  it('claims the stated accuracy only while the steps agree', () => {
    const text = (dw: DerivedWind) => {
      const el = document.createElement('div');
      el.innerHTML = readoutMarkup(dw, now, 'J/70');
      return el.textContent;
    };
    expect(text(wind())).toContain('Direction is good to roughly ±6°; strength to ±2 kn.');
    const apart = text(wind({ series: [step(0, 31), step(120, 212)] }));
    expect(apart).toContain('Direction is not good to ±6° on this race, its steps disagree; strength to ±2 kn.');
    expect(apart).not.toContain('roughly ±6°');
  });

  it('fills the tiles, with a polar or without one', () => {
    const texts = (dw: DerivedWind, r = now) => windTiles(dw, r).map((t) => [t.caption, t.value, t.small]);
    expect(texts(wind(), { direction: 257.4, strength: 12, trusted: false, shift: 7.4 })).toEqual([
      ['TWD now', '257°', 'race mean 250°'],
      ['TWS now', '~12.0 kn', 'via J/70 polar'],
      ['Shift', '▲ +7° veered', 'swing 14° over the race'],
      ['Tack angle', '84°', 'gybe 38°'],
    ]);
    const bare = wind({ polar: null, twd: null, twsKn: null, swingDeg: null, tackAngleDeg: null, gybeAngleDeg: null });
    expect(texts(bare, { direction: null, strength: null, trusted: true, shift: null })).toEqual([
      ['TWD now', '—', 'race mean —'],
      ['TWS now', '—', 'needs a polar'],
      ['Shift', '—', null],
      ['Tack angle', '—', null],
    ]);
    expect(windTiles(wind({ polar: { class: 'J/70', source: 's', edited: true, windRangeMeasuredKn: null } }), now)[1].small).toBe('via J/70 polar (edited)');
  });

  it('keys the cache by race, gun, class and polar stamp', () => {
    expect(windCacheKey(2, T0, 'J/70', 0)).toBe(`2|${T0}|J/70|0`);
    expect(windCacheKey(undefined, null, undefined, 0)).toBe('|||0');
  });
});

describe('LiveStreamPanel wind card', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 5_000_000 });
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function setup(over: Partial<WindServices> = {}) {
    document.body.innerHTML = '<div id="live-stream-container"></div>';
    const h = harness();
    const services: WindServices = {
      estimateWind: vi.fn(() => wind()),
      getPolar: vi.fn(() => null),
      savePolar: vi.fn(() => 0),
      resetPolar: vi.fn(),
      ...over,
    };
    const panel = new LiveStreamPanel('live-stream-container', {
      store: h.store, streamService: h.service, document, window, alert: () => {}, wind: services, console: { log() {}, error() {} },
    });
    h.store.set('regattaInfo', { eventName: 'Cup', class: 'J/70' } as never);
    showRace(h, tableOf({ '1': markTrack('Pin end', 'pin', { north: 0, east: -100 }), '2': track('DEN 2', fixes(600, (t) => ({ north: t, east: 0 }))) }));
    h.service.seek(T0);
    const card = document.getElementById('ls-wind')!;
    const $ = (id: string) => document.getElementById(id) as HTMLElement;
    const derive = async () => {
      $('ls-wind-derive').click();
      await vi.advanceTimersByTimeAsync(30);
    };
    return { h, panel, services, card, $, derive };
  }

  it('is hidden without a gun or without a competitor, and offers the derivation otherwise', () => {
    const { h, card, $, panel } = setup();
    expect(card.style.display).toBe('block');
    expect($('ls-wind-derive').textContent).toBe('Derive wind for this race');
    h.store.set('raceInfo', { gunTs: null, currentTs: T0 });
    vi.advanceTimersByTime(1000);
    expect(card.style.display).toBe('none');
    h.store.set('raceInfo', { gunTs: T0, currentTs: T0 });
    h.service.boatTracks = tableOf({ '1': markTrack('Pin end', 'pin', { north: 0, east: -100 }) });
    panel.renderWind();
    expect(card.style.display).toBe('none');
  });

  it('shows the busy text, then the read-out, and publishes the result', async () => {
    const { h, services, card, $ } = setup();
    $('ls-wind-derive').click();
    expect(card.textContent).toContain("Reading the fleet's tacks…");
    expect(services.estimateWind).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(30);
    expect(services.estimateWind).toHaveBeenCalledWith(h.service.boatTracks, T0, { className: 'J/70' });
    expect(h.store.get('derivedWind')).toEqual(wind());
    expect(card.textContent).toContain('TWD now245°race mean 250°');
    expect(card.textContent).toContain('From 24 tacks and 9 gybes.');
    // The read-out follows the playhead.
    h.service.seek(T0 + 125000);
    vi.advanceTimersByTime(1000);
    expect(card.textContent).toContain('TWD now257°');
    expect(card.textContent).toContain('▲ +7° veered');
    expect(card.textContent).toContain('⚠️ The two strength routes disagree here');
  });

  it('derives again by itself after the gun is synced, and starts over on a race change', async () => {
    const { h, services, $, derive, card } = setup();
    await derive();
    h.service.seek(T0 + 30000);
    vi.advanceTimersByTime(1000);
    $('ls-sync-gun-btn').click();
    await vi.advanceTimersByTimeAsync(1000);
    expect(card.textContent).toContain("Reading the fleet's tacks…");
    await vi.advanceTimersByTimeAsync(30);
    expect(services.estimateWind).toHaveBeenCalledTimes(2);
    expect(vi.mocked(services.estimateWind).mock.calls[1][1]).toBe(T0 + 30000);

    h.store.set('activeRaceIndex', 1);
    expect(h.store.get('derivedWind')).toBeNull();
    expect($('ls-wind-derive').textContent).toBe('Derive wind for this race');
    await vi.advanceTimersByTimeAsync(1000);
    expect(services.estimateWind).toHaveBeenCalledTimes(2);
  });

  it('shows a thrown derivation as a failure with Try again, leaving the state alone', async () => {
    const estimate = vi.fn<WindServices['estimateWind']>(() => {
      throw new Error('no <legs>');
    });
    const { h, $, derive, card } = setup({ estimateWind: estimate });
    await derive();
    expect(card.textContent).toContain('Could not derive the wind: no <legs>');
    expect(card.querySelector('legs')).toBeNull();
    expect(h.store.get('derivedWind')).toBeNull();
    expect($('ls-wind-derive').textContent).toBe('Try again');
    // No automatic retry on later ticks.
    h.service.seek(T0 + 5000);
    await vi.advanceTimersByTimeAsync(100);
    expect(estimate).toHaveBeenCalledTimes(1);

    estimate.mockReturnValue({ ok: false, reason: 'too few tacks', tacks: 3, gybes: 1 } as DerivedWind);
    await derive();
    expect(card.textContent).toContain('Could not derive the wind: too few tacks (3 tacks, 1 gybes found)');
    expect(h.store.get('derivedWind')).toEqual({ ok: false, reason: 'too few tacks', tacks: 3, gybes: 1 });
  });

  it('opens the polar editor with the default rows, numbers an added row after them and reads the cells as text', async () => {
    const save = vi.fn<WindServices['savePolar']>(() => 0);
    const { h, $, derive, services } = setup({ savePolar: save });
    await derive();
    $('ls-wind-polar').click();
    const editor = $('ls-polar-editor');
    expect(editor.style.display).toBe('block');
    expect(editor.textContent).toContain('J/70 — no table yet — type the numbers your class actually sails');
    expect([...editor.querySelectorAll('th')].map((t) => t.textContent)).toEqual(['TWS', 'Up spd', 'Tack °', 'Dwn spd', 'Dwn TWA']);
    expect([...editor.querySelectorAll<HTMLInputElement>('input[data-field="twsKn"]')].map((i) => i.value)).toEqual(['8', '10', '12', '14']);
    expect($('ls-polar-save').textContent).toBe('Save & recalculate');

    $('ls-polar-add').click();
    const added = [...editor.querySelectorAll<HTMLInputElement>('input[data-row="4"]')];
    expect(added.map((i) => i.dataset.field)).toEqual(['twsKn', 'upSpdKn', 'tackAngleDeg', 'dwnSpdKn', 'dwnTwaDeg']);
    added[1].value = ' 5.2 ';
    // An open editor keeps what is typed while the clock ticks.
    h.service.seek(T0 + 10000);
    expect(editor.isConnected).toBe(true);
    expect(editor.querySelector<HTMLInputElement>('input[data-row="4"][data-field="upSpdKn"]')!.value).toBe(' 5.2 ');

    $('ls-polar-save').click();
    expect(save.mock.calls[0][0]).toBe('J/70');
    expect(save.mock.calls[0][1][4]).toEqual({ twsKn: '', upSpdKn: '5.2', tackAngleDeg: '', dwnSpdKn: '', dwnTwaDeg: '' });
    expect(save.mock.calls[0][1][0].twsKn).toBe('8');
    expect($('ls-polar-msg').textContent).toBe(NOTHING_SAVED_MESSAGE);
    expect(services.estimateWind).toHaveBeenCalledTimes(1);

    $('ls-wind-polar').click();
    expect(editor.style.display).toBe('none');
  });

  it("finds the class's polar for a race that carries its division's name", async () => {
    const table = { class: 'J/70', source: 'class', rows: [{ twsKn: 6, upSpdKn: 5.1 }] } as PolarTable;
    const { h, services, derive } = setup({ getPolar: vi.fn((n: string) => (n === 'J/70' ? table : null)) });
    h.store.set('regattaInfo', { eventName: 'Cup', division: 'J/70 Open', class: 'J/70 Open' } as never);
    await derive();
    expect(services.estimateWind).toHaveBeenLastCalledWith(h.service.boatTracks, T0, { className: 'J/70' });
  });

  it('saves rows and derives again under a new polar stamp; Reset does the same', async () => {
    const table = { class: 'J/70', source: 'class <sheet>', measuredFrom: '2024 worlds', rows: [{ twsKn: 6, upSpdKn: 5.1 }] } as PolarTable;
    const { h, $, derive, services, panel, card } = setup({ getPolar: vi.fn(() => table), savePolar: vi.fn(() => 1) });
    await derive();
    const key = panel._windCacheKey();
    $('ls-wind-polar').click();
    expect($('ls-polar-editor').textContent).toContain('J/70 — class <sheet>, 2024 worlds');
    expect([...$('ls-polar-editor').querySelectorAll('input')].map((i) => i.value)).toEqual(['6', '5.1', '', '', '']);
    vi.advanceTimersByTime(50);
    $('ls-polar-save').click();
    expect(card.textContent).toContain("Reading the fleet's tacks…");
    await vi.advanceTimersByTimeAsync(30);
    expect(services.estimateWind).toHaveBeenCalledTimes(2);
    expect(panel._windCacheKey()).not.toBe(key);

    vi.advanceTimersByTime(50);
    $('ls-wind-polar').click();
    $('ls-polar-reset').click();
    await vi.advanceTimersByTimeAsync(30);
    expect(services.resetPolar).toHaveBeenCalledWith('J/70');
    expect(services.estimateWind).toHaveBeenCalledTimes(3);

    h.store.set('regattaInfo', { eventName: 'Cup' } as never);
    await vi.advanceTimersByTimeAsync(30);
    $('ls-wind-polar').click();
    $('ls-polar-save').click();
    expect($('ls-polar-msg').textContent).toBe(NO_CLASS_MESSAGE);
    $('ls-polar-reset').click();
    expect(services.resetPolar).toHaveBeenCalledTimes(1);
  });
});
