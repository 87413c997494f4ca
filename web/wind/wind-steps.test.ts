import { describe, expect, it } from 'vitest';
import type { WindSample } from '../core/wind-records';
import { displayPlayhead, nearestTwdStep, nearestWindStep, WIND_STEP_REACH_SEC } from './wind-steps';

const step = (tSec: number, twdTacks?: number): WindSample => ({ tSec, twdTacks, twsKn: 10, twsTrusted: true });
const series = [step(0, 200), step(600, 210), step(1200, 220)];

describe('nearestTwdStep', () => {
  it.each([
    ['the nearest step', series, 500, 210, 100],
    ['the first of two equally near steps', series, 300, 200, 300],
    ['a step beyond the reach, with its distance', series, 1200 + WIND_STEP_REACH_SEC + 1, 220, WIND_STEP_REACH_SEC + 1],
    ['over a step without a direction', [step(0, 200), step(500), step(600, NaN)], 550, 200, 550],
    ['over a step without a time', [step(NaN, 190), step(900, 200)], 0, 200, 900],
  ])('finds %s', (_name, steps, tSec, twd, awaySec) => {
    const near = nearestTwdStep(steps, tSec);
    expect(near?.step.twdTacks).toBe(twd);
    expect(near?.awaySec).toBe(awaySec);
  });

  it.each([
    ['no series', undefined],
    ['no step with a finite direction', [step(0), step(10, NaN), step(20, Infinity)]],
  ])('is null with %s', (_name, steps) => {
    expect(nearestTwdStep(steps, 0)).toBeNull();
  });
});

describe('nearestWindStep', () => {
  it.each([
    ['a step exactly at the reach', 1200 + WIND_STEP_REACH_SEC, 220],
    ['a step just beyond the reach', 1200 + WIND_STEP_REACH_SEC + 1, null],
    ['a time that is not finite', Infinity, null],
    ['a time that is not a number', NaN, null],
  ])('gives %s', (_name, tSec, twd) => {
    expect(nearestWindStep(series, tSec)?.twdTacks ?? null).toBe(twd);
  });
});

describe('displayPlayhead', () => {
  const ms = 1_760_000_000_000;
  it.each([
    ['the service playhead when it is a real time', ms, ms + 5, ms],
    ['the published playhead when the service has none yet', 0, ms + 5, ms + 5],
    ['the published playhead when the service holds a relative figure', 3000, ms + 5, ms + 5],
    ['nothing when neither has a time', undefined, 0, null],
    ['nothing when the published one is not a number', null, NaN, null],
  ])('is %s', (_name, serviceTs, raceInfoTs, playhead) => {
    expect(displayPlayhead(serviceTs, raceInfoTs)).toBe(playhead);
  });
});
