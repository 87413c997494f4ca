// The official Event Report as the page holds it once read: the starts and finishes of each race, and the start
// lines published for the map and the course store.
import type { LatLon } from './geo';

export type Cell = string | number | boolean | null;
export type SheetRows = Cell[][];

export interface ReportStartBoat {
  sail: string;
  name: Cell;
  status: Cell;
  /** Distance to the line at the start (m), or null. */
  dtl: number | null;
}

export interface ReportStart {
  /** Positions given as two numbers that lie outside ±90° / ±180°, left out of `boatLoc` and `pinLoc`. */
  outOfRange?: number;
  number: Cell;
  date: Cell;
  prepSignal: Cell;
  startTime: Cell;
  boatLoc: LatLon | null;
  pinLoc: LatLon | null;
  boats: ReportStartBoat[];
}

export interface ReportFinish {
  rank: string | null;
  sail: Cell;
  name: Cell;
  totalTime: Cell;
  finishTime: Cell;
  maxSpeedKts: number | null;
  distanceKm: number | null;
}

export interface ReportRace {
  raceNumber: number | null;
  /** The sheet the race was read from. */
  sheet?: string;
  start: ReportStart;
  finishes: ReportFinish[];
}

export interface EventReport {
  regatta: string | null;
  division: string | null;
  startDate: Cell;
  appVersion: string | null;
  races: ReportRace[];
}

/** Race number (as text) -> the start line's ends as [longitude, latitude]. */
export type ReportStartLines = Record<string, { rc: [number, number]; pin: [number, number] }>;
