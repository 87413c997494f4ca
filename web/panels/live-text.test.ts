import { describe, expect, it } from 'vitest';
import type { RaceRecord } from '../core/telemetry-records';
import type { Fleet } from '../core/race-records';
import { boatCountText, courseNoticeShown, formatLocalTime, formatTime, raceOptionText, regattaRacesText } from './live-text';

const G = 1_760_000_000_000;
const race = (race_number: number | null, start_number: number | null, start: number | null = G): RaceRecord => ({
  race_number, start_number, begin: null, start, end: null,
});

describe('formatTime', () => {
  it.each([
    [G, '+00:00'],
    [G + 307000, '+05:07'],
    [G + 307999, '+05:07'],
    [G - 120000, '-02:00'],
    [G - 500, '-00:00'],
    [G - 119001, '-01:59'],
    [G + 125 * 60000, '+125:00'],
  ])('%s gives %s', (ts, text) => {
    expect(formatTime(ts, G)).toBe(text);
  });
});

describe('formatLocalTime', () => {
  it('writes a 24-hour clock with two-digit fields and the weekday', () => {
    const ts = new Date(2026, 5, 3, 15, 4, 9).getTime();
    const text = formatLocalTime(ts, 'en-GB');
    expect(text).toContain('15:04:09');
    expect(text).toMatch(/Wed/);
    expect(text).toMatch(/2026/);
  });

  it('reads as the platform writes the time, whatever the locale, and a time it cannot show too', () => {
    const options: Intl.DateTimeFormatOptions = {
      hour12: false, weekday: 'short', year: 'numeric', month: 'short', day: 'numeric',
      hour: '2-digit', minute: '2-digit', second: '2-digit',
    };
    for (const locale of [undefined, 'en-GB', 'de-DE', 'ja-JP']) {
      for (const ts of [0, Date.UTC(2026, 11, 31, 23, 59, 59), 1718445878106, NaN]) {
        expect(formatLocalTime(ts, locale)).toBe(new Date(ts).toLocaleString(locale, options));
      }
    }
  });
});

describe('race selector texts', () => {
  const races = [race(3, 1), race(4, 1), race(4, 2, null), race(null, null), race(5, 0), race(5, 0)];
  it.each([
    [0, false, '☁️ Race 3'],
    [0, true, '⚡ Race 3 (cached)'],
    [1, false, '☁️ Race 4 · start 1'],
    [2, false, '☁️ Race 4 · start 2 · no start time'],
    [3, false, '☁️ Race 4'],
    [4, false, '☁️ Race 5'],
  ])('race %s (cached %s) reads %s', (i, cached, text) => {
    expect(raceOptionText(races, i, cached)).toBe(text);
  });
});

describe('regatta card races figure', () => {
  it.each([
    ['no races', [], 0, '—'],
    ['second start of race 4', [race(3, 1), race(4, 1), race(4, 2)], 2, 'Race 4 (start 2) of 2'],
    ['start number 0 still shown where two share the number', [race(4, 0), race(4, 1)], 0, 'Race 4 (start 0) of 1'],
    ['start null is left out', [race(4, null), race(4, 1)], 0, 'Race 4 of 1'],
    ['no race numbers at all', [race(null, null), race(null, null)], 1, 'Race 2 of 2'],
    ['absent index is the first race', [race(7, 1)], undefined, 'Race 7 of 1'],
  ])('%s', (_n, races, index, text) => {
    expect(regattaRacesText(races as RaceRecord[], index as number | undefined)).toBe(text);
  });

  it('counts only competitors as boats', () => {
    const fleet = { a: { isMark: false, isRC: false }, b: { isMark: true, isRC: false }, c: { isMark: false, isRC: true } };
    expect(boatCountText(fleet as unknown as Fleet)).toBe('1');
    expect(boatCountText({})).toBe('—');
  });
});

describe('course notice', () => {
  it.each([
    ['nothing known', undefined, undefined, [{}], true],
    ['course available', true, undefined, [{}], false],
    ['course explicitly unavailable', false, null, [{}], true],
    ['no boat tracks at all', false, null, [], false],
    ['a report start line', false, { '1': {} }, [], false],
    ['an empty report', false, {}, [{}], true],
    ['a mark in the tracks or fleet', false, null, [{}, { isMark: true }], false],
    ['a committee boat', null, null, [{ isRC: true }], false],
  ])('%s', (_n, courseAvailable, reportStartLines, devices, shown) => {
    expect(courseNoticeShown({ courseAvailable, reportStartLines, devices } as Parameters<typeof courseNoticeShown>[0])).toBe(shown);
  });
});
