// The race, selected-boats and all-races exports on a small generated regatta: golden files byte for byte, the same
// bytes as JSON.stringify of the same records, loading back, and the host and browser routes with their failures.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { type ArchiveFiles } from '../playback/load-from-json';
import { harness, type Harness } from '../playback/test-harness';
import { setPolarStorage } from '../wind/polar-store';
import { estimateWind } from '../wind/wind-derivation';
import { RaceExporter, EPERM_ALERT, NO_RACE_DATA, NO_SELECTION, type ExporterHost } from './race-exporter';
import { expectGolden } from './testing/golden';
import { EXPORT_NOW, loadedSmallEvent } from './testing/small-race';

const decoder = new TextDecoder();

interface Fakes {
  host: ExporterHost;
  written: Map<string, Uint8Array>;
  folders: string[];
  downloads: { name: string; blob: Blob }[];
  alerts: string[];
  messages: (string | null | undefined)[];
}

// A failed host operation as the bridge raises it.
const hostError = (message: string, code: string) => Object.assign(new Error(message), { name: 'HostError', code });

function exporter(h: Harness, o: { inHost?: boolean; folder?: string | null; savePath?: string | null; failWrite?: string } = {}) {
  const f: Fakes = {
    written: new Map(),
    folders: [],
    downloads: [],
    alerts: [],
    messages: [],
    host: {
      inHost: () => o.inHost ?? false,
      pickFolder: async () => (o.folder === undefined ? '/media/ssd' : o.folder),
      pickSavePath: async (n) => (o.savePath === undefined ? `/home/me/${n}` : o.savePath),
      mkdir: async (p) => void f.folders.push(p),
      writeFile: async (p, b) => {
        if (o.failWrite && p.includes(o.failWrite)) throw hostError('Permission denied (os error 13)', 'permission-denied');
        f.written.set(p, b.slice());
      },
    },
  };
  h.store.subscribe('loadingMessage', (m) => f.messages.push(m));
  const ex = new RaceExporter({
    store: h.store,
    host: f.host,
    downloads: { download: (blob, name) => void f.downloads.push({ blob, name }) },
    alert: (m) => void f.alerts.push(m),
    sleep: async () => {},
    now: () => EXPORT_NOW,
  });
  return { ex, f };
}

const files = (written: Map<string, Uint8Array>): ArchiveFiles => ({
  inHost: () => true,
  readBytes: async (p) => {
    const b = written.get(p);
    if (!b) throw `No such file or directory: ${p}`;
    return b;
  },
});

const parse = (b: Uint8Array): Record<string, any> => JSON.parse(decoder.decode(b));

let race: Harness;

beforeAll(async () => {
  await loadEngineNode();
  setPolarStorage({ getItem: () => null, setItem: () => {}, removeItem: () => {} });
});
beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  race = await loadedSmallEvent();
  race.store.set('derivedWind', estimateWind(race.service.boatTracks, race.store.get('raceInfo').gunTs, { className: 'J/70' }));
});
afterEach(() => vi.restoreAllMocks());

describe('RaceExporter#exportRaceJSON', () => {
  it('writes the golden "1.1" file, the same bytes JSON.stringify gives', async () => {
    const { ex, f } = exporter(race);
    await ex.exportRaceJSON(race.service);
    expect(f.downloads.map((d) => d.name)).toEqual(['selvane_cup_.._.._x_j_70_open_race2_2026-07-18.json']);
    const bytes = new Uint8Array(await f.downloads[0].blob.arrayBuffer());
    expectGolden('race-1.1.json', bytes);
    const { file, root } = ex.raceFile(race.service, EXPORT_NOW);
    expect(decoder.decode(bytes)).toBe(file.plainText(root));
    const data = parse(bytes);
    expect(Object.keys(data)).toEqual(['meta', 'racingSummary', 'course', 'legs', 'raceInfo', 'derivedWind', 'rawTelemetry', 'boatAnalysis']);
    expect(data.meta.appVersion).toBe('4.9.0');
    expect(data.derivedWind.available).toBe(true);
    expect(data.rawTelemetry.rowCount).toBe(race.service.raceRowsCache.get(1)!.length);
  });

  it('loads back and exports the same bytes again', async () => {
    const { ex, f } = exporter(race);
    await ex.exportRaceJSON(race.service);
    const first = new Uint8Array(await f.downloads[0].blob.arrayBuffer());

    const again = harness();
    again.store.set('derivedWind', race.store.get('derivedWind'));
    await again.service.loadFromJSON(parse(first), null);
    expect(again.alerts).toEqual([]);
    expect(again.service.isPlaying).toBe(true);
    expect(again.service.currentTs).toBe(race.store.get('raceInfo').gunTs! - 120000);
    const second = exporter(again).ex.raceFileBytes(again.service, EXPORT_NOW)!.bytes;

    // What the loader restores is written back unchanged.
    const a = parse(first);
    const b = parse(second);
    for (const k of ['racingSummary', 'course', 'raceInfo', 'derivedWind', 'rawTelemetry'] as const) expect(b[k]).toEqual(a[k]);
    for (const id of Object.keys(a.boatAnalysis)) {
      expect(b.boatAnalysis[id].waypoints).toEqual(a.boatAnalysis[id].waypoints);
      for (const k of ['sailNum', 'color', 'isMark', 'isRC', 'finishTs', 'legWindows', 'legDebrief', 'legDistMeters', 'totalDistMeters'])
        if (k in a.boatAnalysis[id]) expect(b.boatAnalysis[id][k] ?? null, `${id}.${k}`).toEqual(a.boatAnalysis[id][k] ?? null);
    }
    // The first re-export is the file, except the derived wind, which a race file does not carry back in.
    expect(decoder.decode(second)).toBe(JSON.stringify({ ...a, derivedWind: b.derivedWind }, null, 2));
    // From the first re-export on, the file is a fixed point, byte for byte.
    const third = harness();
    third.store.set('derivedWind', race.store.get('derivedWind'));
    await third.service.loadFromJSON(parse(second), null);
    expect(decoder.decode(exporter(third).ex.raceFileBytes(third.service, EXPORT_NOW)!.bytes)).toBe(decoder.decode(second));
  });

  it('alerts without race data', async () => {
    const { ex, f } = exporter(harness());
    await ex.exportRaceJSON(harness().service);
    expect(f.alerts).toEqual([NO_RACE_DATA]);
  });
});

describe('RaceExporter#exportSelectedBoatsJSON', () => {
  it('writes the golden "1.1-selected" file: selected boats by id or label, and the mark-like devices', async () => {
    const ids = Object.keys(race.service.boatTracks).filter((id) => !race.service.boatTracks[id].isMark && !race.service.boatTracks[id].isRC);
    const bySail = race.service.boatTracks[ids[1]].sailNum;
    race.store.set('selectedBoats', [ids[0], bySail]);
    const { ex, f } = exporter(race);
    await ex.exportSelectedBoatsJSON(race.service);
    expect(f.downloads[0].name).toBe('selvane_cup_.._.._x_j_70_open_race2_SELECTED_2boats_2026-07-18.json');
    const bytes = new Uint8Array(await f.downloads[0].blob.arrayBuffer());
    expectGolden('selected-1.1-selected.json', bytes);
    const { file, root } = ex.selectedFile(race.service, EXPORT_NOW);
    expect(decoder.decode(bytes)).toBe(file.plainText(root));
    const data = parse(bytes);
    expect(data.rawTelemetry).toBeNull();
    const written = Object.keys(data.boatAnalysis);
    expect(written).toContain(ids[0]);
    expect(written).toContain(ids[1]);
    expect(written).not.toContain(ids[2]);
    const boat = data.boatAnalysis[ids[0]].waypoints;
    expect(boat.some((w: any) => typeof w.dtl_meters === 'number')).toBe(true);
    expect(boat.length).toBe(race.service.boatTracks[ids[0]].waypoints.length);
  });

  it('loads back, and from the first re-export on gives the same bytes', async () => {
    const ids = Object.keys(race.service.boatTracks).filter((id) => !race.service.boatTracks[id].isMark);
    const pick = [ids[0], race.service.boatTracks[ids[1]].sailNum];
    race.store.set('selectedBoats', pick);
    const reexport = async (bytes: Uint8Array): Promise<Uint8Array> => {
      const h = harness();
      h.store.set('derivedWind', race.store.get('derivedWind'));
      await h.service.loadFromJSON(parse(bytes), null);
      expect(h.alerts).toEqual([]);
      h.store.set('selectedBoats', pick);
      const { file, root } = exporter(h).ex.selectedFile(h.service, EXPORT_NOW);
      return file.bytes(root);
    };
    const { file, root } = exporter(race).ex.selectedFile(race.service, EXPORT_NOW);
    const first = file.bytes(root);
    const second = await reexport(first);
    for (const id of Object.keys(parse(first).boatAnalysis))
      expect(parse(second).boatAnalysis[id].waypoints).toEqual(parse(first).boatAnalysis[id].waypoints);
    expect(decoder.decode(await reexport(second))).toBe(decoder.decode(second));
  });

  it('writes a competitor whose label holds "Gate" without selecting it', async () => {
    const [id] = Object.keys(race.service.boatTracks).filter((i) => !race.service.boatTracks[i].isMark);
    race.service.boatTracks[id].sailNum = 'Gate boat';
    race.store.set('selectedBoats', ['nobody']);
    const { ex } = exporter(race);
    const { file, root } = ex.selectedFile(race.service, EXPORT_NOW);
    expect(Object.keys(JSON.parse(file.plainText(root)).boatAnalysis)).toContain(id);
  });

  it('alerts when nothing is selected', async () => {
    race.store.set('selectedBoats', []);
    const { ex, f } = exporter(race);
    await ex.exportSelectedBoatsJSON(race.service);
    expect(f.alerts).toEqual([NO_SELECTION]);
    expect(f.downloads).toEqual([]);
  });
});

describe('RaceExporter#exportAllRacesJSON in the host', () => {
  it('writes the golden archive into a folder named from the cleaned event id, and it loads back', async () => {
    const { ex, f } = exporter(race, { inHost: true });
    const loads = vi.spyOn(race.service, 'loadRace');
    await ex.exportAllRacesJSON(race.service);
    // The event id "cup/../../x" cannot leave the picked folder.
    const folder = '/media/ssd/selvane_cup_______x_j_70_open_archive_2026-07-18';
    expect(f.folders).toEqual([folder]);
    expect([...f.written.keys()]).toEqual([`${folder}/manifest.json`, `${folder}/race_1.json`, `${folder}/race_2.json`]);
    expect(f.alerts).toEqual([`✅ Successfully saved Directory Archive (2 races) to:\n${folder}`]);
    // Race 1 was not cached: loaded for the export, then the race on screen again.
    expect(loads.mock.calls.map((c) => c[0])).toEqual([0, 1]);
    expect(race.store.get('activeRaceIndex')).toBe(1);
    expect(f.messages).toContain('⏳ Exporting Race 2 of 2 to SSD...');
    expect(race.store.get('loadingMessage')).toBeNull();
    for (const [p, b] of f.written) expectGolden(`archive-${p.slice(folder.length + 1)}`, b);
    const entry = parse(f.written.get(`${folder}/race_1.json`)!);
    expect(Object.keys(entry)).toEqual(['raceIndex', 'raceSummary', 'raceInfo', 'rawTelemetry', 'boatAnalysis']);
    expect(entry.rawTelemetry.fields).toEqual(race.service.raceFieldsCache.get(0));

    const back = harness();
    await back.service.loadFromJSON(parse(f.written.get(`${folder}/manifest.json`)!), `${folder}/manifest.json`, files(f.written));
    expect(back.alerts).toEqual([]);
    expect([...back.service.analyticsCache.keys()].sort()).toEqual([0, 1]);
    expect(back.store.get('activeRaceIndex')).toBe(1);
    expect(Object.keys(back.service.boatTracks).sort()).toEqual(Object.keys(race.service.boatTracks).sort());

    // Exported again from what was loaded: the same race files.
    const { ex: ex2, f: f2 } = exporter(back, { inHost: true });
    await ex2.exportAllRacesJSON(back.service);
    for (const name of ['race_1.json', 'race_2.json']) {
      const a = parse(f.written.get(`${folder}/${name}`)!);
      const b = parse(f2.written.get(`${folder}/${name}`)!);
      expect(b.rawTelemetry).toEqual(a.rawTelemetry);
      expect(b.raceInfo).toEqual(a.raceInfo);
      for (const id of Object.keys(a.boatAnalysis)) expect(b.boatAnalysis[id].waypoints).toEqual(a.boatAnalysis[id].waypoints);
    }
  });

  it('writes nothing and says nothing when the folder picker is cancelled', async () => {
    const { ex, f } = exporter(race, { inHost: true, folder: null });
    await ex.exportAllRacesJSON(race.service);
    expect(f.folders).toEqual([]);
    expect(f.written.size).toBe(0);
    expect(f.alerts).toEqual([]);
  });

  it('tells a refused folder apart from other failures', async () => {
    const refused = exporter(race, { inHost: true, failWrite: 'race_2' });
    await refused.ex.exportAllRacesJSON(race.service);
    expect(refused.f.alerts).toEqual([EPERM_ALERT]);
    expect(race.store.get('loadingMessage')).toBeNull();

    // Only the system's refusal is told apart, by its code: a text that merely mentions a permission is not.
    for (const [thrown, alert] of [
      [new Error('No space left on device'), '⚠️ Export Error: No space left on device'],
      [hostError('forbidden path: /etc/x', 'forbidden'), '⚠️ Export Error: forbidden path: /etc/x'],
      [hostError('Permission to overwrite was not asked', 'failed'), '⚠️ Export Error: Permission to overwrite was not asked'],
    ] as const) {
      const { ex, f } = exporter(race, { inHost: true });
      f.host.mkdir = async () => {
        throw thrown;
      };
      await ex.exportAllRacesJSON(race.service);
      expect(f.alerts).toEqual([alert]);
    }
  });
});

describe('RaceExporter#exportAllRacesJSON in a browser', () => {
  it('downloads the golden race files and manifest; the manifest names them and loads them in the host', async () => {
    const { ex, f } = exporter(race);
    await ex.exportAllRacesJSON(race.service);
    const base = 'selvane_cup_.._.._x_j_70_open_all_races_2026-07-18';
    expect(f.downloads.map((d) => d.name)).toEqual([`${base}_race1.json`, `${base}_race2.json`, `${base}_manifest.json`]);
    const written = new Map<string, Uint8Array>();
    for (const d of f.downloads) {
      const bytes = new Uint8Array(await d.blob.arrayBuffer());
      expectGolden(`multifile-${d.name.slice(base.length + 1)}`, bytes);
      written.set(`/home/me/Downloads/${d.name}`, bytes);
    }
    const manifest = parse(written.get(`/home/me/Downloads/${base}_manifest.json`)!);
    expect(manifest.meta.files).toEqual([`${base}_race1.json`, `${base}_race2.json`]);
    expect(parse(written.get(`/home/me/Downloads/${base}_race1.json`)!).rawTelemetry.rows.length).toBeGreaterThan(0);

    const back = harness();
    await back.service.loadFromJSON(manifest, `/home/me/Downloads/${base}_manifest.json`, files(written));
    expect(back.alerts).toEqual([]);
    expect([...back.service.analyticsCache.keys()].sort()).toEqual([0, 1]);
  });

  it('leaves the raw rows out from six races up', async () => {
    const races = race.store.get('races');
    race.store.set('races', [...races, ...races, ...races]);
    for (let k = 2; k < 6; k++) race.service.analyticsCache.set(k, race.service.analyticsCache.get(k % 2)!);
    const { ex, f } = exporter(race);
    await ex.exportAllRacesJSON(race.service);
    expect(f.downloads).toHaveLength(7);
    for (const d of f.downloads.slice(0, 6)) expect(JSON.parse(await d.blob.text()).rawTelemetry).toBeNull();
  });
});

describe('RaceExporter#exportAllRacesJSON round trip', () => {
  /** Loads the written files through their manifest and exports all races again the same way. */
  async function again(written: Map<string, Uint8Array>, manifestPath: string, inHost: boolean): Promise<Map<string, Uint8Array>> {
    const back = harness();
    await back.service.loadFromJSON(parse(written.get(manifestPath)!), manifestPath, files(written));
    expect(back.alerts).toEqual([]);
    const { ex, f } = exporter(back, { inHost });
    await ex.exportAllRacesJSON(back.service);
    back.service.stop();
    if (inHost) return f.written;
    const out = new Map<string, Uint8Array>();
    for (const d of f.downloads) out.set(`/home/me/Downloads/${d.name}`, new Uint8Array(await d.blob.arrayBuffer()));
    return out;
  }

  it('gives the same archive and the same browser files, byte for byte, from the first re-export on', async () => {
    const folder = '/media/ssd/selvane_cup_______x_j_70_open_archive_2026-07-18';
    const host = exporter(race, { inHost: true });
    await host.ex.exportAllRacesJSON(race.service);
    const second = await again(host.f.written, `${folder}/manifest.json`, true);
    const third = await again(second, `${folder}/manifest.json`, true);
    expect([...third.keys()]).toEqual([...second.keys()]);
    for (const [p, b] of second) expect(decoder.decode(third.get(p)!), p).toBe(decoder.decode(b));

    const browser = exporter(race);
    await browser.ex.exportAllRacesJSON(race.service);
    const written = new Map<string, Uint8Array>();
    for (const d of browser.f.downloads) written.set(`/home/me/Downloads/${d.name}`, new Uint8Array(await d.blob.arrayBuffer()));
    const manifest = '/home/me/Downloads/selvane_cup_.._.._x_j_70_open_all_races_2026-07-18_manifest.json';
    const b2 = await again(written, manifest, false);
    const b3 = await again(b2, manifest, false);
    expect([...b3.keys()]).toEqual([...written.keys()]);
    for (const [p, b] of b2) expect(decoder.decode(b3.get(p)!), p).toBe(decoder.decode(b));
  });
});

describe('RaceExporter#triggerDownload', () => {
  const bytes = new TextEncoder().encode('{}');

  it('saves through the host save picker', async () => {
    const { ex, f } = exporter(race, { inHost: true });
    expect(await ex.triggerDownload(bytes, 'a.json')).toBe('saved');
    expect([...f.written.keys()]).toEqual(['/home/me/a.json']);
    expect(f.alerts).toEqual(['✅ Successfully saved archive to:\n/home/me/a.json']);
    expect(race.store.get('loadingMessage')).toBeNull();
  });

  it('shows a failed host write with the system error instead of starting a download', async () => {
    const { ex, f } = exporter(race, { inHost: true, failWrite: 'a.json' });
    expect(await ex.triggerDownload(bytes, 'a.json')).toBe('failed');
    expect(f.downloads).toEqual([]);
    expect(f.alerts).toEqual(['⚠️ Could not save a.json: Permission denied (os error 13)']);
    expect(race.store.get('loadingMessage')).toBeNull();
  });

  it('does nothing more when the save is cancelled', async () => {
    const { ex, f } = exporter(race, { inHost: true, savePath: null });
    expect(await ex.triggerDownload(bytes, 'a.json')).toBe('cancelled');
    expect(f.written.size + f.downloads.length + f.alerts.length).toBe(0);
  });
});
