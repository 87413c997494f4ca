/** The part of a `Worker` the page's callers use, so a test can stand one in. */
export interface WorkerLike<Post, Reply> {
  onmessage: ((ev: MessageEvent<Reply>) => void) | null;
  onerror: ((ev: ErrorEvent) => void) | null;
  postMessage(message: Post, transfer?: Transferable[]): void;
  terminate(): void;
}
