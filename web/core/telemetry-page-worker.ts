// A reader of telemetry pages on a thread of its own (web/core/telemetry-page-readers.ts starts it, bundled beside
// index.html): each page's bytes are read by the engine loaded here and the page goes back with its cells' arrays
// handed over. Without its engine it reads nothing: the page's thread reads, with its own.
import { loadEngine } from '../engine/load-browser';
import { readCheckedTelemetryPage } from './telemetry';
import { replyOfPage, type PageReadPost, type PageReadReply } from './telemetry-page-readers';

const scope = self as unknown as {
  onmessage: ((ev: MessageEvent<PageReadPost>) => void) | null;
  postMessage(reply: PageReadReply, transfer?: ArrayBuffer[]): void;
};
const loaded = loadEngine().then(
  () => true,
  () => false,
);

scope.onmessage = (ev) => {
  const { id, bytes } = ev.data;
  void loaded.then((ok) => {
    if (!ok) return scope.postMessage({ id, failed: true });
    let reply: { reply: PageReadReply; transfer: ArrayBuffer[] };
    try {
      reply = replyOfPage(id, readCheckedTelemetryPage(bytes));
    } catch {
      // The page's thread reads it again and says why in its own words.
      return scope.postMessage({ id, failed: true });
    }
    scope.postMessage(reply.reply, reply.transfer);
  });
};
