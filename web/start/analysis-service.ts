// The analysis service built at start-up: it only listens to the fleet and the race clock, and does nothing.
interface Subscribable {
  subscribe(key: 'fleet' | 'raceInfo', fn: (value: unknown) => void): () => void;
}

export class AnalysisService {
  private readonly unsubscribers: (() => void)[];

  constructor(store: Subscribable) {
    const fn = (): void => this.analyzeFleet();
    this.unsubscribers = [store.subscribe('fleet', fn), store.subscribe('raceInfo', fn)];
  }

  analyzeFleet(): void {}

  destroy(): void {
    for (const u of this.unsubscribers) u();
    this.unsubscribers.length = 0;
    console.log('🧹 AnalysisService destroyed');
  }
}
