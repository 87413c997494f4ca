// The fleet-derived course engine over the playback service's tracks: what the race build hands it (the track table
// in track order and the race's facts) becomes the engine's input, and its view record (`EngineView`) comes back for
// the state `engineV2Result`. Not called at start-up: the state `engineV2` decides when it runs.
import {
  emptyEngineView,
  runFleetCourseEngine,
  STAGE_CODE,
  type EngineFacts,
  type EngineLine,
  type EngineRun,
  type EngineView,
  type FleetTrackInput,
} from '../engine/fleet-course';
import { isPosition, type LatLon } from '../core/geo';
import type { BoatTrack, TrackTable, Waypoint } from '../core/race-records';
import { trackColumns, viewSource } from '../core/track-columns';

export type { EngineDoc, EngineFacts, EngineLine, EngineRun, EngineView } from '../engine/fleet-course';

function stageCode(state: string | undefined): number {
  if (state === 'in_progress' || state === 'racing') return STAGE_CODE.racing;
  if (state === 'finishing') return STAGE_CODE.finishing;
  if (state === 'finished') return STAGE_CODE.finished;
  if (state === 'starting') return STAGE_CODE.starting;
  return STAGE_CODE.other;
}

function stageCodes(wps: readonly Waypoint[]): Uint8Array {
  const out = new Uint8Array(wps.length);
  // Built fixes: straight from their stage column, without making a record per fix.
  const src = viewSource(wps);
  if (src) {
    // A table of codes by stage: an hour of 10 Hz fixes per boat is read for every boat on the switch-on.
    const other = stageCode('Unknown');
    const stages = src.form.stages;
    const table = new Uint8Array(stages.length).fill(other);
    stages.forEach((name, k) => (table[k] = stageCode(name)));
    const stage = src.form.stage;
    const known = table.length;
    for (let i = 0; i < out.length; i++) {
      const k = stage[i];
      out[i] = k >= 0 && k < known ? table[k] : other;
    }
    return out;
  }
  for (let i = 0; i < wps.length; i++) out[i] = stageCode(wps[i].state);
  return out;
}

/** A line when both ends have finite positions, else null. */
export function engineLine(a: LatLon | null | undefined, b: LatLon | null | undefined): EngineLine | null {
  return isPosition(a) && isPosition(b) ? { a: { lat: a.lat, lon: a.lon }, b: { lat: b.lat, lon: b.lon } } : null;
}

/**
 * The tracks of the table, in its own (track) order, with their columns and sail-label ranks, one at a time: each
 * track's input is made when it is asked for.
 */
export function* engineTrackInputs(tracks: TrackTable): Generator<FleetTrackInput> {
  const ids = Object.keys(tracks);
  const labels = ids.map((id) => tracks[id]?.sailNum ?? '');
  // The engine keeps this order among the boats it takes (Array#sort is stable).
  const ranked = ids.map((_, i) => i).sort((x, y) => labels[x].localeCompare(labels[y]));
  const rank = new Array<number>(ids.length);
  ranked.forEach((k, r) => (rank[k] = r));
  for (let k = 0; k < ids.length; k++) {
    const id = ids[k];
    const t: (BoatTrack & { deleted?: boolean }) | undefined = tracks[id];
    if (!t) continue;
    const cols = trackColumns(t);
    yield {
      id: String(id),
      sail: typeof t.sailNum === 'string' ? t.sailNum : null,
      isMark: t.isMark === true,
      isRC: t.isRC === true,
      semanticRole: typeof t.semanticRole === 'string' ? t.semanticRole : '',
      deleted: t.deleted === true,
      sailRank: rank[k],
      ts: cols.ts,
      lat: cols.lat,
      lon: cols.lon,
      sog: cols.sog,
      cog: cols.cog,
      stage: stageCodes(t.waypoints),
    };
  }
}

/** The tracks of the table as the engine takes them (see engineTrackInputs). */
export function engineTracks(tracks: TrackTable): FleetTrackInput[] {
  return [...engineTrackInputs(tracks)];
}

/** The facts as the engine takes them: every field present. */
export function engineFacts(facts: Partial<EngineFacts>): EngineFacts {
  return {
    startLine: facts.startLine ?? null,
    finishLine: facts.finishLine ?? null,
    division: facts.division ?? null,
    raceNumber: facts.raceNumber ?? null,
    ocs: {},
  };
}

/** `runCourseEngineV2`: the analysis (`doc`) and the view the map shows (`app`), in this thread. */
export function runCourseEngineV2(tracks: TrackTable, facts: Partial<EngineFacts>): EngineRun {
  return runFleetCourseEngine(engineTracks(tracks), engineFacts(facts));
}

/** `appView` of nothing: the empty view. */
export function emptyView(): EngineView {
  return emptyEngineView();
}
