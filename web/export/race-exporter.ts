// RaceExporter: the race, selected-boats and all-races exports, and `triggerDownload`, the one save routine of every
// file the page writes. Inside the desktop host files go through the host's pickers and file service; in a browser
// they become downloads.
import { AppConstants } from '../core/constants';
import { bearingDeg, distanceMeters, distanceToSegmentMeters, type LatLon } from '../core/geo';
import { hostDialog, hostErrorCode, hostFs, inHost } from '../core/host';
import { RowStore, type RaceRows } from '../core/row-store';
import type { StateKey, StateValues } from '../core/state-keys';
import { store as pageStore } from '../core/state-store';
import type { RaceRecord } from '../core/telemetry-records';
import type { PlaybackStreamService } from '../playback/stream-service';
import type { BoatTrack, RaceMilestone, TimeRange, TrackTable } from '../core/race-records';
import {
  activeRaceIndex,
  boatRecord,
  cleanNamePart,
  currentRace,
  derivedWindForExport,
  EXPORTED_BY,
  EXPORT_VERSION,
  exportMeta,
  isMarkLikeLabel,
  legsForExport,
  nameParts,
  raceInfoBlock,
  utcDate,
} from './blocks';
import { createStartAnalysis, type StartAnalysis, type StartAnalysisModule, type StartCourseManager } from '../start/start-analysis';
import { buildAiFile, buildStartWindowFile, NO_GUN_ALERT } from './analysis-files';
import { fixesSlot, JsonFile, rowsSlot } from './json-file';
import { warnOnce } from '../core/log';
import { downloadBlob } from '../ui/download';

export interface ExporterStore {
  get<K extends StateKey>(key: K): StateValues[K];
  set<K extends StateKey>(key: K, value: StateValues[K]): void;
}

/** The host services an export uses (web/core/host.ts in the page). */
export interface ExporterHost {
  inHost(): boolean;
  pickFolder(title: string): Promise<string | string[] | null>;
  pickSavePath(defaultName: string): Promise<string | null>;
  mkdir(path: string): Promise<void>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
}

/** Browser downloads. */
export interface ExporterDownloads {
  download(blob: Blob, name: string): void;
}

export interface ExporterDeps {
  store: ExporterStore;
  host: ExporterHost;
  downloads: ExporterDownloads;
  alert(message: string): void;
  sleep(ms: number): Promise<void>;
  now(): Date;
  /** The start analysis of the race on screen (default: the start-analysis module, made on first use). */
  computeStartAnalysis?(service: PlaybackStreamService): StartAnalysis | null;
}

/** What the analysis file's export resolves with once the file is written. */
export interface AiExportResult {
  filename: string;
  bytes: number;
  keptFixes: number;
  rawFixes: number;
}

/** What the start-window export resolves with once the file is written. */
export interface StartWindowResult {
  filename: string;
  bytes: number;
  boats: number;
}

/** How a save ended: written by the host, download started, cancelled by the user, or failed (and told). */
export type SaveOutcome = 'saved' | 'downloaded' | 'cancelled' | 'failed';

/** Wait before each race of the all-races exports (ms). */
export const RACE_PAUSE_MS = 50;
/** Wait between two downloads of the browser's all-races export (ms). */
export const DOWNLOAD_PAUSE_MS = 250;
/** From this many races the browser's all-races files leave out the raw rows. */
export const BROWSER_ROWS_RACE_LIMIT = 6;

export const NO_RACE_DATA = 'No race data loaded. Please load an event first.';
export const NO_RACES = 'No races found. Please load an event first.';
export const NO_SELECTION = 'No boats selected. Please select up to 10 boats on the map or leaderboard first.';
export const FOLDER_TITLE = 'Select Export Folder on External Drive (e.g. Samsung T7)';
export const EPERM_ALERT =
  '⚠️ macOS Permission Denied (EPERM)\n\nThe OS blocked writing to the selected folder on your external volume. ' +
  'Please ensure Selvane has folder access in System Settings > Privacy & Security > Files and Folders.';

const MB = 1024 * 1024;
const mb = (bytes: number, digits: number): string => (bytes / MB).toFixed(digits);

const messageOf = (err: unknown): string =>
  typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);

const hasTracks = (t: TrackTable | null | undefined): boolean => {
  if (!t) return false;
  for (const _ in t) return true;
  return false;
};

/** The page's host services and downloads. */
export const pageHost: ExporterHost = {
  inHost,
  pickFolder: (title) => hostDialog.open({ directory: true, multiple: false, title }),
  pickSavePath: (defaultName) =>
    hostDialog.save({ defaultPath: defaultName, filters: [{ name: 'JSON Files', extensions: ['json'] }] }),
  mkdir: (path) => hostFs.mkdir(path, { recursive: true }),
  writeFile: (path, bytes) => hostFs.writeFile(path, bytes),
};

export const pageDownloads: ExporterDownloads = {
  download: downloadBlob,
};

/** One race's data as an archive entry takes it. */
interface RaceData {
  tracks: TrackTable;
  fields: string[] | null;
  raceInfo: StateValues['raceInfo'] | null;
  timeRange: TimeRange | null;
  milestones: RaceMilestone[] | null;
}

export class RaceExporter {
  constructor(readonly deps: ExporterDeps) {}

  private get store(): ExporterStore {
    return this.deps.store;
  }

  // -------------------------------------------------------------------------------------------------------------
  // One race.

  /** The "1.1" file of the race on screen, as bytes; null without race data. */
  raceFileBytes(service: PlaybackStreamService, now = this.deps.now()): { name: string; bytes: Uint8Array } | null {
    if (!service || !hasTracks(service.boatTracks)) return null;
    const { file, root } = this.raceFile(service, now);
    const p = nameParts(this.store, now);
    return { name: `selvane_${p.event}_${p.division}_race${p.raceNumber}_${p.date}.json`, bytes: file.bytes(root) };
  }

  /** The "1.1" file as a record with its bulk in slots (JsonFile.plainText gives the JSON.stringify text). */
  raceFile(service: PlaybackStreamService, now: Date): { file: JsonFile; root: Record<string, unknown> } {
    const s = this.store;
    const file = new JsonFile(2);
    const index = activeRaceIndex(s);
    const rows = service.raceRowsCache.get(index);
    const root = {
      meta: exportMeta(s, now, { exportVersion: EXPORT_VERSION.race, exportedBy: EXPORTED_BY.v2 }),
      racingSummary: { races: s.get('races') ?? [], currentRace: currentRace(s) },
      course: s.get('course') ?? null,
      legs: legsForExport(service),
      raceInfo: raceInfoBlock(s),
      derivedWind: derivedWindForExport(s),
      rawTelemetry: this.rawBlock(file, rows ? (service.raceFieldsCache.get(index) ?? service.fields) : service.fields, rows),
      boatAnalysis: this.boats(file, service.boatTracks, 'full'),
    };
    return { file, root };
  }

  async exportRaceJSON(service: PlaybackStreamService): Promise<SaveOutcome | void> {
    const made = this.raceFileBytes(service);
    if (!made) {
      this.deps.alert(NO_RACE_DATA);
      return;
    }
    console.log(`📥 Exported ${made.name} (${mb(made.bytes.length, 2)} MB)`);
    return this.triggerDownload(made.bytes, made.name);
  }

  private rawBlock(file: JsonFile, fields: string[] | null | undefined, rows: RaceRows | undefined) {
    const list = rows instanceof RowStore || Array.isArray(rows) ? rows : [];
    return { fields: Array.isArray(fields) ? fields : [], rowCount: list.length, rows: file.slot(rowsSlot(list)) };
  }

  private boats(file: JsonFile, tracks: TrackTable, form: 'full'): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const id in tracks) {
      const t = tracks[id];
      out[id] = { ...boatRecord(t, id), waypoints: file.slot(fixesSlot(t.waypoints ?? [], form, {}, t)) };
    }
    return out;
  }

  // -------------------------------------------------------------------------------------------------------------
  // Selected boats.

  selectedFile(service: PlaybackStreamService, now: Date): { file: JsonFile; root: Record<string, unknown>; name: string } {
    const s = this.store;
    const selected = s.get('selectedBoats') ?? [];
    const wanted = new Set(selected.map(String));
    const gun = s.get('raceInfo')?.gunTs ?? null;
    const line = this.startLine(service, gun);
    const file = new JsonFile(0);
    const boats: Record<string, unknown> = {};
    for (const id in service.boatTracks) {
      const t = service.boatTracks[id];
      const label = String(t.sailNum ?? '');
      if (!(wanted.has(id) || wanted.has(label) || t.isMark || t.isRC || isMarkLikeLabel(label))) continue;
      const wps = t.waypoints ?? [];
      let indices: Uint32Array | null = null;
      let dtl: { m: Float64Array; s: Float64Array } | undefined;
      if (t.isMark || t.isRC) {
        const kept: number[] = [];
        for (let i = 0; i < wps.length; i++)
          if (kept.length === 0 || wps[i].ts - wps[kept[kept.length - 1]].ts >= 1000) kept.push(i);
        indices = Uint32Array.from(kept);
      } else if (line) {
        dtl = distancesToLine(wps, line, gun);
      }
      boats[id] = {
        ...boatRecord(t, id),
        waypoints: file.slot(fixesSlot(wps, 'selected', { indices, dtlMeters: dtl?.m, dtlSeconds: dtl?.s }, t)),
      };
    }
    const info = raceInfoBlock(s);
    const root = {
      meta: exportMeta(s, now, {
        exportVersion: EXPORT_VERSION.selected,
        exportedBy: EXPORTED_BY.selected,
        selectedBoatsCount: selected.length,
        selectedBoats: selected,
      }),
      racingSummary: { races: s.get('races') ?? [], currentRace: currentRace(s) },
      course: s.get('course') ?? null,
      raceInfo: { ...info, gunTs: gun ?? null },
      legs: legsForExport(service),
      derivedWind: derivedWindForExport(s),
      rawTelemetry: null,
      boatAnalysis: boats,
    };
    const p = nameParts(s, now);
    const name = `selvane_${p.event}_${p.division}_race${p.raceNumber}_SELECTED_${selected.length}boats_${p.date}.json`;
    return { file, root, name };
  }

  async exportSelectedBoatsJSON(service: PlaybackStreamService): Promise<SaveOutcome | void> {
    if (!service || !hasTracks(service.boatTracks)) {
      this.deps.alert(NO_RACE_DATA);
      return;
    }
    const selected = this.store.get('selectedBoats') ?? [];
    if (selected.length === 0) {
      this.deps.alert(NO_SELECTION);
      return;
    }
    const { file, root, name } = this.selectedFile(service, this.deps.now());
    const bytes = file.bytes(root);
    console.log(`⭐ Exported SELECTED ${selected.length} boats → ${name} (${mb(bytes.length, 2)} MB)`);
    return this.triggerDownload(bytes, name);
  }

  /** The start line at the gun: the course store's ends, else the committee boat and pin devices. */
  private startLine(service: PlaybackStreamService, gun: number | null): { rc: LatLon; pin: LatLon } | null {
    try {
      const stored = service.deps.getCourseManager(service.currentEventId).getStartLine(activeRaceIndex(this.store));
      if (stored?.rc && stored?.pin) return { rc: stored.rc, pin: stored.pin };
    } catch (err) {
      // No course store: take the devices.
      warnOnce('race-exporter.start-line', 'Export: the stored start line could not be read, the devices give it', err);
    }
    let rc: LatLon | null = null;
    let pin: LatLon | null = null;
    for (const id in service.boatTracks) {
      const t = service.boatTracks[id];
      const at = (): LatLon | null => service.getWaypointAtTs(id, gun ?? t.waypoints?.[0]?.ts ?? 0);
      if (!rc && (t.semanticRole === 'rc' || t.sailNum === 'Race Committee' || t.sailNum === 'Start Committee')) rc = at();
      else if (!pin && (t.semanticRole === 'pin' || ['Pin end', 'Pin Mark', 'Pin'].includes(t.sailNum))) pin = at();
    }
    return rc && pin ? { rc, pin } : null;
  }

  // -------------------------------------------------------------------------------------------------------------
  // All races.

  private async raceData(service: PlaybackStreamService, k: number): Promise<RaceData> {
    const s = this.store;
    const snap = service.analyticsCache.get(k);
    if (snap) {
      return {
        tracks: snap.boatTracks,
        fields: snap.fields && snap.fields.length > 0 ? snap.fields : null,
        raceInfo: snap.raceInfo ?? s.get('raceInfo'),
        timeRange: snap.timeRange ?? s.get('timeRange'),
        milestones: snap.raceMilestones ?? s.get('raceMilestones') ?? null,
      };
    }
    await service.loadRace(k);
    return {
      tracks: service.boatTracks,
      fields: service.fields,
      raceInfo: s.get('raceInfo'),
      timeRange: s.get('timeRange'),
      milestones: s.get('raceMilestones') ?? null,
    };
  }

  /** A race file of the archive or the browser's all-races export. Its rows carry their own columns. */
  archiveEntry(service: PlaybackStreamService, k: number, d: RaceData, file: JsonFile, withRows = true) {
    const races: RaceRecord[] = this.store.get('races') ?? [];
    const gun = d.raceInfo?.gunTs;
    const rows = service.raceRowsCache.get(k);
    const fields = service.raceFieldsCache.get(k) ?? d.fields ?? service.fields;
    const boats: Record<string, unknown> = {};
    for (const id in d.tracks) {
      const t = d.tracks[id];
      boats[id] = { ...boatRecord(t, id), waypoints: file.slot(fixesSlot(t.waypoints ?? [], 'full', {}, t)) };
    }
    return {
      raceIndex: k,
      raceSummary: races[k] ?? null,
      raceInfo: {
        gunTs: typeof gun === 'number' && gun !== 0 ? gun : null,
        timeRange: d.timeRange ?? null,
        milestones: Array.isArray(d.milestones) ? d.milestones : [],
      },
      rawTelemetry: withRows ? this.rawBlock(file, fields, rows) : null,
      boatAnalysis: boats,
    };
  }

  private manifest(now: Date, version: string, own: Record<string, unknown>) {
    const s = this.store;
    const by = version === EXPORT_VERSION.archive ? EXPORTED_BY.archive : EXPORTED_BY.v2;
    return {
      meta: exportMeta(s, now, { exportVersion: version, exportedBy: by, ...own }),
      racingSummary: { races: s.get('races') ?? [] },
      course: s.get('course') ?? null,
    };
  }

  async exportAllRacesJSON(service: PlaybackStreamService): Promise<SaveOutcome | void> {
    if (!service) {
      this.deps.alert(NO_RACE_DATA);
      return;
    }
    const races = this.store.get('races') ?? [];
    if (races.length === 0) {
      this.deps.alert(NO_RACES);
      return;
    }
    return this.deps.host.inHost() ? this.exportArchive(service) : this.exportRaceFiles(service);
  }

  private async exportArchive(service: PlaybackStreamService): Promise<SaveOutcome> {
    const s = this.store;
    const count = (s.get('races') ?? []).length;
    const startIndex = activeRaceIndex(s);
    const now = this.deps.now();
    try {
      const picked = await this.deps.host.pickFolder(FOLDER_TITLE);
      const base = Array.isArray(picked) ? picked[0] : picked;
      if (!base) {
        console.log('Export cancelled by user.');
        return 'cancelled';
      }
      const p = nameParts(s, now, true);
      const folderName = `selvane_${p.event}_${p.division}_archive_${utcDate(now)}`;
      const folder = `${base}/${folderName}`;
      s.set('loadingMessage', `📂 Creating archive directory: ${folderName}...`);
      await this.deps.host.mkdir(folder);
      const manifest = new JsonFile(2).bytes(this.manifest(now, EXPORT_VERSION.archive, { totalRaces: count }));
      await this.deps.host.writeFile(`${folder}/manifest.json`, manifest);
      for (let k = 0; k < count; k++) {
        s.set('loadingMessage', `⏳ Exporting Race ${k + 1} of ${count} to SSD...`);
        await this.deps.sleep(RACE_PAUSE_MS);
        const data = await this.raceData(service, k);
        const file = new JsonFile(2);
        let bytes: Uint8Array | null = file.bytes(this.archiveEntry(service, k, data, file));
        try {
          await this.deps.host.writeFile(`${folder}/race_${k + 1}.json`, bytes);
        } catch (err) {
          const what = `Could not write race ${k + 1} (${Math.round(bytes.length / MB)} MB) into ${folder}: ${messageOf(err)}`;
          throw Object.assign(new Error(what, { cause: err }), { code: hostErrorCode(err) });
        }
        bytes = null; // dropped before the next race is built
      }
      if (startIndex !== activeRaceIndex(s)) await service.loadRace(startIndex);
      s.set('loadingMessage', null);
      this.deps.alert(`✅ Successfully saved Directory Archive (${count} races) to:\n${folder}`);
      console.log(`⭐ Exported Directory Archive (${count} races) to ${folder}`);
      return 'saved';
    } catch (err) {
      console.error('Archive export failed:', err);
      s.set('loadingMessage', null);
      const denied = hostErrorCode(err) === 'permission-denied';
      this.deps.alert(denied ? EPERM_ALERT : `⚠️ Export Error: ${messageOf(err)}`);
      return 'failed';
    }
  }

  private async exportRaceFiles(service: PlaybackStreamService): Promise<SaveOutcome> {
    const s = this.store;
    const count = (s.get('races') ?? []).length;
    const startIndex = activeRaceIndex(s);
    const now = this.deps.now();
    const p = nameParts(s, now);
    const base = `selvane_${p.event}_${p.division}_all_races_${p.date}`;
    const entries: { file: JsonFile; root: unknown }[] = [];
    const withRows = count < BROWSER_ROWS_RACE_LIMIT;
    for (let k = 0; k < count; k++) {
      s.set('loadingMessage', `⏳ Exporting Race ${k + 1} of ${count}...`);
      await this.deps.sleep(RACE_PAUSE_MS);
      const data = await this.raceData(service, k);
      const file = new JsonFile(0);
      entries.push({ file, root: this.archiveEntry(service, k, data, file, withRows) });
    }
    if (startIndex !== activeRaceIndex(s)) await service.loadRace(startIndex);
    s.set('loadingMessage', null);
    const files: string[] = [];
    let total = 0;
    for (let t = 0; t < entries.length; t++) {
      s.set('loadingMessage', `💾 Saving race ${t + 1} of ${count}…`);
      let bytes: Uint8Array;
      try {
        bytes = entries[t].file.bytes(entries[t].root);
      } catch (err) {
        s.set('loadingMessage', null);
        this.deps.alert(
          `Race ${t + 1} is too large to serialise in the browser (${messageOf(err)}).\n\n` +
            'Use the desktop app for this regatta — it writes each race straight to disk.',
        );
        return 'failed';
      }
      const name = `${base}_race${t + 1}.json`;
      files.push(name);
      total += bytes.length;
      await this.triggerDownload(bytes, name);
      await this.deps.sleep(DOWNLOAD_PAUSE_MS);
    }
    const manifest = new JsonFile(2).bytes(this.manifest(now, EXPORT_VERSION.multiFile, { totalRaces: count, files }));
    await this.triggerDownload(manifest, `${base}_manifest.json`);
    s.set('loadingMessage', null);
    console.log(`📥 Exported ${count} races as separate files + manifest (${mb(total, 1)} MB total)`);
    return 'downloaded';
  }

  // -------------------------------------------------------------------------------------------------------------
  // The analysis file and the start-window file.

  private startModule: StartAnalysisModule | null = null;
  private startService: PlaybackStreamService | null = null;

  private startAnalysisOf(service: PlaybackStreamService): StartAnalysis | null {
    if (this.deps.computeStartAnalysis) return this.deps.computeStartAnalysis(service);
    this.startService = service;
    this.startModule ??= createStartAnalysis({
      get: (key) => this.store.get(key as StateKey),
      playback: () => this.startService,
      courseManager: (id) => this.startService?.deps.getCourseManager(id) as StartCourseManager | undefined,
    });
    return this.startModule.computeStartAnalysis();
  }

  private analysisContext(service: PlaybackStreamService) {
    return { store: this.store, service, now: this.deps.now(), computeStartAnalysis: () => this.startAnalysisOf(service) };
  }

  /** The analysis file ("2.2-ai"): one race, tracks thinned, with the start analysis. */
  async exportForAI(service: PlaybackStreamService): Promise<AiExportResult | SaveOutcome | void> {
    if (!service || !hasTracks(service.boatTracks)) {
      this.deps.alert(NO_RACE_DATA);
      return;
    }
    const built = buildAiFile(this.analysisContext(service));
    const bytes = built.file.bytes(built.root);
    const n = (x: number): string => x.toLocaleString('en-US');
    console.log(`🤖 Exported ${built.name} — ${mb(bytes.length, 2)} MB, ${n(built.keptFixes)} of ${n(built.rawFixes)} fixes kept`);
    const outcome = await this.triggerDownload(bytes, built.name);
    if (outcome === 'cancelled' || outcome === 'failed') return outcome;
    return { filename: built.name, bytes: bytes.length, keptFixes: built.keptFixes, rawFixes: built.rawFixes };
  }

  /** The start-window file ("2.3-ai-startwindow"): 2 minutes before the gun to 10 minutes after it. */
  async exportStartWindow(service: PlaybackStreamService): Promise<StartWindowResult | SaveOutcome | void> {
    if (!service || !hasTracks(service.boatTracks)) {
      this.deps.alert(NO_RACE_DATA);
      return;
    }
    const built = buildStartWindowFile(this.analysisContext(service));
    if (!built) {
      this.deps.alert(NO_GUN_ALERT);
      return;
    }
    const bytes = built.file.bytes(built.root);
    console.log(`🏁 Start window exported — ${built.name}, ${mb(bytes.length, 2)} MB, ${built.boats} boats, median coverage ` +
      `${built.medianCoverage ?? '?'}%`);
    const outcome = await this.triggerDownload(bytes, built.name);
    if (outcome === 'cancelled' || outcome === 'failed') return outcome;
    return { filename: built.name, bytes: bytes.length, boats: built.boats };
  }

  // -------------------------------------------------------------------------------------------------------------
  // Saving.

  /**
   * Saves a file: inside the host through the save picker and the file service, else as a download. A failed
   * host save is told to the user with the system's error; it does not turn into a download the web view may
   * never deliver.
   */
  async triggerDownload(data: Blob | Uint8Array, name: string): Promise<SaveOutcome> {
    if (this.deps.host.inHost()) {
      const s = this.store;
      try {
        const path = await this.deps.host.pickSavePath(name);
        if (!path) {
          console.log('Save cancelled by user.');
          return 'cancelled';
        }
        s.set('loadingMessage', '💾 Writing archive to SSD...');
        const bytes = data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
        await this.deps.host.writeFile(path, bytes);
        s.set('loadingMessage', null);
        this.deps.alert(`✅ Successfully saved archive to:\n${path}`);
        return 'saved';
      } catch (err) {
        console.error('Host save failed:', err);
        s.set('loadingMessage', null);
        this.deps.alert(`⚠️ Could not save ${name}: ${messageOf(err)}`);
        return 'failed';
      }
    }
    const blob = data instanceof Uint8Array ? new Blob([data as Uint8Array<ArrayBuffer>], { type: "application/json" }) : data;
    this.deps.downloads.download(blob, name);
    return 'downloaded';
  }
}

/** Distance to the start line (m, rounded) and time to it (s, rounded) of a competitor's fixes before the gun or on
 * leg 0 (every fix without a gun); NaN on the others. The time divides by the speed made good toward the line, at
 * least 0.5 m/s. */
export function distancesToLine(
  wps: readonly { ts: number; lat: number; lon: number; cog?: number; sog?: number; leg?: number }[],
  line: { rc: LatLon; pin: LatLon },
  gun: number | null,
): { m: Float64Array; s: Float64Array } {
  const m = new Float64Array(wps.length).fill(NaN);
  const s = new Float64Array(wps.length).fill(NaN);
  const kx = AppConstants.METRES_PER_DEG_LAT * Math.cos((line.rc.lat * Math.PI) / 180);
  const ky = AppConstants.METRES_PER_DEG_LAT;
  for (let i = 0; i < wps.length; i++) {
    const w = wps[i];
    if (!(gun === null || w.ts < gun || w.leg === 0)) continue;
    const d = distanceToSegmentMeters(w, line.rc, line.pin);
    // The nearest point of the line, in a flat frame at the committee boat.
    const cx = (line.pin.lon - line.rc.lon) * kx;
    const cy = (line.pin.lat - line.rc.lat) * ky;
    const ux = (w.lon - line.rc.lon) * kx;
    const uy = (w.lat - line.rc.lat) * ky;
    const len2 = cx * cx + cy * cy;
    const f = len2 > 0 ? Math.min(1, Math.max(0, (ux * cx + uy * cy) / len2)) : 0;
    const near = { lat: line.rc.lat + (f * cy) / ky, lon: line.rc.lon + (f * cx) / kx };
    let knots = typeof w.sog === 'number' && Number.isFinite(w.sog) ? w.sog : 1;
    if (typeof w.cog === 'number' && typeof w.sog === 'number' && distanceMeters(w.lat, w.lon, near.lat, near.lon) > 0) {
      const toward = bearingDeg(w.lat, w.lon, near.lat, near.lon);
      knots = w.sog * Math.cos(((w.cog - toward) * Math.PI) / 180);
    }
    m[i] = Math.round(d);
    s[i] = Math.round(d / Math.max(0.5, knots * 0.51444));
  }
  return { m, s };
}

/** The page's one exporter. */
export const raceExporter = new RaceExporter({
  store: pageStore,
  host: pageHost,
  downloads: pageDownloads,
  alert: (m) => (typeof alert === 'function' ? alert(m) : console.warn(m)),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: () => new Date(),
});
