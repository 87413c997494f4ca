// start-analysis: how every competitor started, for the race on screen. The facts are computed by the engine over
// the tracks' resident fix columns; this module gathers the inputs (gun, start line, tracks, the imported report,
// track quality) and builds the records. The start table calls it on every tick, so the engine's answer is kept
// for as long as its inputs stay the same and each call returns fresh records built from it.
import { analyseStart, lineBias as engineLineBias, START_TRACK_MARK, START_TRACK_OCS, START_TRACK_RC, type EngineStartFacts,
  type LineBias } from '../engine/start';
import { residentTrack } from '../engine/wind';
import { fixColumnsOf } from '../wind/track-columns';
import type { LatLon } from '../core/geo';
import { coverageOf } from '../core/race-records';

export type { LineBias };

/** A start-line end: the course store's position record itself, or a position taken from the fleet. */
export type LineEnd = LatLon & Record<string, unknown>;
export interface StartLine { rc: LineEnd; pin: LineEnd }

/** A boat's start: the engine's facts as they are, with the page's names, report and coverage beside them. */
export interface StartBoat extends Pick<EngineStartFacts, 'secondsToLine' | 'dtlAtGun' | 'isOver' | 'sogAtGun'
  | 'cogAtGun' | 'metresFromPin' | 'metresFromRc' | 'ocsClearedAfterSec' | 'startRank'> {
  sail: string;
  sn: string;
  /** Null, as dtlAtGun is, without a fix close to the gun. */
  favouredEnd: 'pin' | 'committee' | null;
  dataCoveragePct: number | null;
  isOCS: boolean;
  officialStatus: string | null;
  officialDtlAtStart: number | null;
}

export interface StartAnalysis {
  gunTs: number;
  line: StartLine;
  bias: LineBias | null;
  boats: StartBoat[];
}

export interface RaceLabel { number: number; start: number | null; text: string }

/** What the analysis reads of a track (the playback service's `BoatTrack` fits). */
export interface StartTrackLike {
  sailNum?: string;
  isMark?: boolean;
  isRC?: boolean;
  semanticRole?: string;
  isOCS?: boolean;
  ocsClearTs?: number;
  waypoints?: { ts: number; lat: number; lon: number; cog?: number; sog?: number }[];
}

export interface StartPlayback {
  boatTracks?: Record<string, StartTrackLike> | null;
  currentEventId?: string | null;
  getWaypointAtTs(deviceId: string, ts: number, ignoreFrozen?: boolean): LatLon | null;
}

export interface StartCourseManager {
  getStartLine(raceIndex: number): { rc?: LineEnd | null; pin?: LineEnd | null } | null | undefined;
}

interface ReportStartBoat { sail: string; status: unknown; dtl: number | null }
interface ReportRace { raceNumber: number | null; start?: { boats?: ReportStartBoat[] } | null }
interface RaceRecordLike { race_number?: number | null; start_number?: number | null }
interface FleetEntryLike { sn?: string; sail?: string; lat?: number; lon?: number; isRC?: boolean; semanticRole?: string }

/** Where the analysis takes its inputs: the state store, the playback service and the course store. */
export interface StartAnalysisDeps {
  get(key: 'raceInfo' | 'activeRaceIndex' | 'races' | 'fleet' | 'doroZudedReport' | 'trackQuality'): unknown;
  playback(): StartPlayback | null | undefined;
  courseManager(eventId: string): StartCourseManager | null | undefined;
}

interface Memo {
  key: unknown[];
  facts: EngineStartFacts[];
  ids: string[];
  bias: LineBias | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function createStartAnalysis(deps: StartAnalysisDeps) {
  let memo: Memo | null = null;

  function raceLabel(): RaceLabel {
    const idx = (deps.get('activeRaceIndex') as number | undefined) ?? 0;
    const races = (deps.get('races') as RaceRecordLike[] | undefined) ?? [];
    const race = races[idx];
    if (!race || race.race_number === null || race.race_number === undefined) {
      return { number: idx + 1, start: null, text: String(idx + 1) };
    }
    const n = race.race_number;
    const shared = races.filter((r) => r?.race_number === n).length > 1;
    const start = shared && race.start_number !== null && race.start_number !== undefined ? race.start_number : null;
    return { number: n, start, text: start ? `${n}-${start}` : String(n) };
  }

  // The committee end and the pin from the fleet, placed where those devices were at the gun, so that the line
  // does not follow the committee boat once it motors off after the start.
  function fleetLine(gunTs: number | null): Partial<StartLine> {
    const fleet = deps.get('fleet') as Record<string, FleetEntryLike> | undefined;
    const pb = deps.playback();
    const out: Partial<StartLine> = {};
    for (const e of Object.values(fleet ?? {})) {
      if (!e) continue;
      const at = (): LineEnd => {
        const p = gunTs && e.sn !== undefined && pb ? pb.getWaypointAtTs(e.sn, gunTs) : null;
        return p ? { lat: p.lat, lon: p.lon } : { lat: e.lat as number, lon: e.lon as number };
      };
      if (e.isRC || e.semanticRole === 'rc') out.rc = at();
      if (e.semanticRole === 'pin' || e.sail === 'Pin end') out.pin = at();
    }
    return out;
  }

  function lineAt(gunTs: number | null): StartLine | null {
    const pb = deps.playback();
    const idx = (deps.get('activeRaceIndex') as number | undefined) ?? 0;
    const cm = deps.courseManager(pb?.currentEventId ?? '');
    const stored = cm?.getStartLine(idx);
    if (stored?.rc && stored?.pin) return { rc: stored.rc, pin: stored.pin };
    const f = fleetLine(gunTs);
    return f.rc && f.pin ? { rc: f.rc, pin: f.pin } : null;
  }

  function startLineEnds(): StartLine | null {
    const g = (deps.get('raceInfo') as { gunTs?: number | null } | undefined)?.gunTs;
    return lineAt(g || null);
  }

  function lineBias(line: StartLine | null | undefined, mark: LatLon | null | undefined): LineBias | null {
    if (!line?.rc || !line?.pin || !mark) return null;
    return engineLineBias(line, mark);
  }

  function windwardMark(pb: StartPlayback, ids: string[], tracks: Record<string, StartTrackLike>, g: number): LatLon | null {
    for (const id of ids) {
      const role = tracks[id]?.semanticRole;
      if (role !== 'top' && role !== 'top2') continue;
      const p = pb.getWaypointAtTs(id, g, true);
      if (p) return { lat: p.lat, lon: p.lon };
    }
    return null;
  }

  function computeStartAnalysis(): StartAnalysis | null {
    const pb = deps.playback();
    const tracks = pb?.boatTracks;
    const g = (deps.get('raceInfo') as { gunTs?: number | null } | undefined)?.gunTs;
    if (!pb || !tracks || !g) return null;
    const line = lineAt(g);
    if (!line) return null;
    const label = raceLabel();
    const report = deps.get('doroZudedReport') as { races?: ReportRace[] } | null | undefined;
    const reportRace = Array.isArray(report?.races) ? report!.races.find((r) => r?.raceNumber === label.number) ?? null : null;
    const quality = deps.get('trackQuality') as Record<string, number> | undefined;

    const ids = Object.keys(tracks);
    const mark = windwardMark(pb, ids, tracks, g);
    // Everything the engine's answer depends on; the records are rebuilt from it on every call.
    const key: unknown[] = [g, tracks, Number(line.rc.lat), Number(line.rc.lon), Number(line.pin.lat),
      Number(line.pin.lon), mark?.lat, mark?.lon];
    for (const id of ids) {
      const t = tracks[id];
      key.push(id, t, t.isMark, t.isRC, t.isOCS, t.ocsClearTs, t.waypoints, t.waypoints?.length);
    }
    if (!memo || memo.key.length !== key.length || memo.key.some((v, i) => !Object.is(v, key[i]))) {
      const handles = new Int32Array(ids.length);
      const flags = new Uint8Array(ids.length);
      const clear = new Float64Array(ids.length);
      ids.forEach((id, i) => {
        const t = tracks[id];
        const cols = fixColumnsOf(t);
        handles[i] = cols ? residentTrack(cols) : 0;
        flags[i] = (t.isMark ? START_TRACK_MARK : 0) | (t.isRC ? START_TRACK_RC : 0) | (t.isOCS ? START_TRACK_OCS : 0);
        clear[i] = finite(t.ocsClearTs) ? t.ocsClearTs : NaN;
      });
      memo = { key, facts: analyseStart(handles, flags, clear, g, line), ids, bias: lineBias(line, mark) };
    }

    const boats = memo.facts.map((f): StartBoat => {
      const sn = memo!.ids[f.track];
      const t = tracks[sn];
      const sail = String(t.sailNum ?? '');
      const row = reportRace?.start?.boats?.find((b) => b?.sail === t.sailNum);
      const cov = coverageOf({ sn }, quality) ?? undefined;
      return {
        sail,
        sn,
        secondsToLine: f.secondsToLine,
        dtlAtGun: f.dtlAtGun,
        isOver: f.isOver,
        sogAtGun: f.sogAtGun,
        cogAtGun: f.cogAtGun,
        metresFromPin: f.metresFromPin,
        metresFromRc: f.metresFromRc,
        favouredEnd: f.dtlAtGun === null ? null : f.pinFavoured ? 'pin' : 'committee',
        dataCoveragePct: typeof cov === 'number' ? cov : null,
        isOCS: !!t.isOCS,
        ocsClearedAfterSec: t.isOCS ? f.ocsClearedAfterSec : null,
        // A report cell may hold a number or a date; the table searches and shows it as text.
        officialStatus: row ? (row.status === null || row.status === undefined || row.status === '' ? '' : String(row.status)) : null,
        officialDtlAtStart: row ? (row.dtl ?? null) : null,
        startRank: f.startRank,
      };
    });
    return { gunTs: g, line, bias: memo.bias, boats };
  }

  return { computeStartAnalysis, startLineEnds, lineBias, raceLabel };
}

/** The start-analysis module's table of operations (the start table and the file are added by their views). */
export type StartAnalysisModule = ReturnType<typeof createStartAnalysis>;
