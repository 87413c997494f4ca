// The "local files" browser: scans a picked folder of exported race files into one card per regatta, with a map
// thumbnail, place, date, races, fleet size and durations, and launches a card into the playback service.
import { escapeHtml } from '../core/html';
import { engineSettled } from '../engine/engine';
import { parseRaceFile } from '../core/read-race-file';
import {
  dedupeCards,
  isArchiveData,
  isScannableName,
  makeArchiveCard,
  type ArchiveCard,
  type ScannedFile,
} from './archive-cards';
import { cardPictures } from './card-pictures';
import { ACCENT, BG_DEEP, LIGHT_TEXT, MUTED, SOFT_TEXT, TEXT_MAIN } from '../ui/palette';

/** A picked file as the scan reads it (a DOM File in the page). */
export interface PickedFile extends ScannedFile {
  text?: () => Promise<string>;
  arrayBuffer?: () => Promise<ArrayBuffer>;
}

export interface DatabaseStreamService {
  loadFromJSON(data: unknown, path: string | null): unknown;
}

export interface DatabaseServiceOptions {
  document?: Document;
  console?: Pick<Console, 'log' | 'warn'>;
}

const SPINNER =
  '<div style="width: 46px; height: 46px; margin: 0 auto 16px; border-radius: 50%; border: 4px solid rgba(255, 255, 255, 0.1); ' +
  `border-top-color: ${ACCENT}; animation: spin 1s linear infinite;"></div>`;

const progressText = (k: number, n: number) => `Reading ${k} of ${n} files from SSD`;

function pictureFor(card: ArchiveCard): { src: string | null; fallback: string | null } {
  const pics = cardPictures();
  const words = `${card.badge} ${card.title}`.toUpperCase();
  const classPhoto = words.includes('KNARR') ? pics.knarr : words.includes('DRAGON') || words.includes('DRAKE') ? pics.dragon : null;
  const src = classPhoto ?? card.mapUrl;
  return { src, fallback: card.mapUrl ?? pics.stock };
}

function cardMarkup(card: ArchiveCard, index: number): string {
  const { src, fallback } = pictureFor(card);
  const badge = `<div style="position: absolute; top: 10px; left: 10px; padding: 3px 10px; border-radius: 999px; font-size: 0.75rem; font-weight: 700; background: rgba(10, 15, 30, 0.75); color: #a3e635;">⛵ ${escapeHtml(card.badge)}</div>`;
  const gps =
    card.lat !== null && card.lon !== null
      ? `<div style="position: absolute; bottom: 8px; left: 10px; padding: 2px 8px; border-radius: 6px; font-size: 0.72rem; font-family: 'JetBrains Mono', monospace; background: rgba(10, 15, 30, 0.7); color: ${LIGHT_TEXT};">🛰️ GPS: ${card.lat.toFixed(3)}°N, ${card.lon.toFixed(3)}°E</div>`
      : '';
  const top = src
    ? `<div style="position: relative; height: 160px; background: ${BG_DEEP};"><img class="db-card-img" alt="" src="${escapeHtml(src)}" data-fallback="${escapeHtml(fallback ?? '')}" style="width: 100%; height: 100%; object-fit: cover; display: block;">${badge}${gps}</div>`
    : `<div style="position: relative; height: 40px;">${badge}</div>`;
  return `<div class="db-card" data-index="${index}">
    ${top}
    <div style="padding: 14px 16px; display: flex; flex-direction: column; gap: 6px;">
      <div class="db-card-title" style="font-size: 1.1rem; font-weight: 800; color: ${TEXT_MAIN};">${escapeHtml(card.title)}</div>
      <div style="font-size: 0.85rem; color: ${SOFT_TEXT};">📍 ${escapeHtml(card.location)}</div>
      <div style="font-size: 0.85rem; color: ${SOFT_TEXT};">📅 ${escapeHtml(card.date)}</div>
      <div style="font-size: 0.75rem; color: ${MUTED}; font-family: 'JetBrains Mono', monospace; word-break: break-all;">📁 ${escapeHtml(card.path)}</div>
      <div style="margin-top: 6px; display: grid; grid-template-columns: 1fr 1fr; gap: 8px; padding: 10px; border-radius: 10px; background: rgba(255, 255, 255, 0.04);">
        <div><div style="font-size: 0.72rem; color: ${MUTED};">🏁 Races</div><div style="font-weight: 700;">${card.raceCount} Races</div></div>
        <div><div style="font-size: 0.72rem; color: ${MUTED};">⛵ Fleet Size</div><div style="font-weight: 700;">${card.fleetSize} Boats</div></div>
        <div style="grid-column: 1 / -1;"><div style="font-size: 0.72rem; color: ${MUTED};">⏱️ Duration</div><div style="font-weight: 700; font-size: 0.85rem;">${escapeHtml(card.duration)}</div></div>
      </div>
      <button class="launch-card-btn" style="margin-top: 6px; padding: 10px; border-radius: 8px; cursor: pointer; font-weight: bold; border: 1px solid rgba(56, 189, 248, 0.5); background: rgba(56, 189, 248, 0.15); color: ${ACCENT};">▶️ Launch Analysis</button>
    </div>
  </div>`;
}

export class DatabaseService {
  modal: HTMLElement | null;
  cardsContainer: HTMLElement | null;
  folderInput: HTMLInputElement | null;
  /** The cards of the last scan, each with its file's whole parsed content. */
  cards: ArchiveCard<PickedFile>[] = [];
  private readonly doc: Document;
  private readonly log: Pick<Console, 'log' | 'warn'>;
  private listeners: [EventTarget, string, EventListener][] = [];

  constructor(
    readonly streamService: DatabaseStreamService,
    options: DatabaseServiceOptions = {},
  ) {
    this.doc = options.document ?? document;
    this.log = options.console ?? console;
    this.modal = this.doc.getElementById('database-modal');
    this.cardsContainer = this.doc.getElementById('database-cards-container');
    this.folderInput = this.doc.getElementById('database-folder-input') as HTMLInputElement | null;
    this.initListeners();
  }

  private listen(target: EventTarget | null, type: string, fn: EventListener): void {
    if (!target) return;
    target.addEventListener(type, fn);
    this.listeners.push([target, type, fn]);
  }

  initListeners(): void {
    this.listen(this.doc.getElementById('open-database-btn'), 'click', () => {
      if (this.modal) this.modal.style.display = 'flex';
    });
    this.listen(this.doc.getElementById('close-database-btn'), 'click', () => {
      if (this.modal) this.modal.style.display = 'none';
    });
    const scan = this.doc.getElementById('scan-folder-btn');
    if (scan && this.folderInput) this.listen(scan, 'click', () => this.folderInput?.click());
    this.listen(this.folderInput, 'change', () => {
      const files = Array.from((this.folderInput?.files ?? []) as ArrayLike<File>).filter((f) => isScannableName(f.name));
      if (files.length > 0) void this.scanFiles(files);
    });
  }

  /** The file's JSON, read from its bytes where it has them: a large race file is more text than one string can hold. */
  async readFileData(file: PickedFile): Promise<unknown> {
    if (typeof file.arrayBuffer === 'function') {
      const bytes = new Uint8Array(await file.arrayBuffer());
      // The engine reads the bytes: a folder picked while it still starts waits for it.
      await engineSettled();
      return parseRaceFile(bytes);
    }
    if (typeof file.text === 'function') return JSON.parse(await file.text());
    const text = await new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result ?? ''));
      reader.onerror = () => reject(reader.error ?? new Error(`Could not read ${file.name}`));
      reader.readAsText(file as unknown as Blob);
    });
    return JSON.parse(text);
  }

  async scanFiles(files: readonly PickedFile[]): Promise<void> {
    const grid = this.cardsContainer;
    const n = files.length;
    if (grid) {
      grid.innerHTML = `<div style="grid-column: 1 / -1; text-align: center; padding: 60px 20px; color: ${SOFT_TEXT};">${SPINNER}
        <div style="font-size: 1.1rem; font-weight: 700;">Scanning Regatta Archive...</div>
        <div id="scan-progress-text" style="margin-top: 8px; color: ${MUTED};">${progressText(0, n)}</div></div>`;
    }
    const progress = grid?.querySelector<HTMLElement>('#scan-progress-text') ?? null;
    const made: ArchiveCard<PickedFile>[] = [];
    for (let k = 0; k < n; k++) {
      const file = files[k];
      try {
        const data = await this.readFileData(file);
        if (isArchiveData(data)) made.push(makeArchiveCard(file, data));
      } catch (err) {
        this.log.warn(`Could not parse ${file.name} during scan`, err);
      }
      if (progress) progress.textContent = progressText(k + 1, n);
    }
    this.cards = dedupeCards(made);
    this.renderCards(this.cards);
  }

  renderCards(cards: readonly ArchiveCard<PickedFile>[]): void {
    const grid = this.cardsContainer;
    if (!grid) return;
    if (cards.length === 0) {
      grid.innerHTML = `<div style="grid-column: 1 / -1; text-align: center; padding: 60px 20px; color: ${MUTED}; border: 1px dashed rgba(255, 255, 255, 0.15); border-radius: 12px;">
        <div style="font-size: 3rem;">⚠️</div>
        <div style="margin-top: 12px; font-size: 1.2rem; font-weight: 700; color: ${TEXT_MAIN};">No Valid Regatta Files Found</div>
        <div style="margin-top: 8px;">We scanned the selected folder but found no exported Selvane JSON files.</div></div>`;
      return;
    }
    grid.innerHTML = cards.map(cardMarkup).join('');
    for (const img of Array.from(grid.querySelectorAll<HTMLImageElement>('img.db-card-img'))) {
      let fellBack = false;
      img.addEventListener('error', () => {
        const fallback = img.getAttribute('data-fallback') ?? '';
        // One fallback only; a map tile that fails is its own fallback and hides at once.
        if (!fellBack && fallback && fallback !== img.getAttribute('src')) {
          fellBack = true;
          img.setAttribute('src', fallback);
        } else {
          img.style.display = 'none';
        }
      });
    }
    grid.querySelectorAll<HTMLElement>('.db-card').forEach((el) => {
      const card = cards[Number(el.dataset.index)];
      el.querySelector('.launch-card-btn')?.addEventListener('click', () => this.launch(card));
    });
  }

  launch(card: ArchiveCard<PickedFile>): unknown {
    if (this.modal) this.modal.style.display = 'none';
    const info = this.doc.querySelector<HTMLElement>('.header-event-info');
    if (info) {
      const muted = this.doc.createElement('span');
      muted.style.cssText = 'color: var(--text-muted); font-weight: 400;';
      muted.textContent = ` (${card.location})`;
      info.replaceChildren(this.doc.createTextNode(`${card.badge} | ${card.title}`), muted);
    }
    return this.streamService.loadFromJSON(card.data, null);
  }

  destroy(): void {
    for (const [target, type, fn] of this.listeners) target.removeEventListener(type, fn);
    this.listeners = [];
    this.modal = null;
    this.cardsContainer = null;
    this.folderInput = null;
    this.log.log('🧹 DatabaseService destroyed');
  }
}
