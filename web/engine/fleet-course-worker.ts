// The fleet-derived course engine on a thread of its own, so that a long run never holds up the page. It loads its
// own copy of the engine from the .wasm beside this script and answers the runs one at a time, in the order they
// were posted (see answerRun).
import { answerRun, errorText, FleetEngineRuns, type FleetWorkerReply, type FleetWorkerRequest } from './fleet-course-runs';
import { loadEngine } from './load-browser';

const scope = self as unknown as {
  onmessage: ((ev: MessageEvent<FleetWorkerRequest>) => void) | null;
  postMessage(reply: FleetWorkerReply): void;
};
const ready = loadEngine();
// A failure to load shows in the answer to each run, not as an unhandled rejection.
ready.catch(() => {});
const runs = new FleetEngineRuns();

scope.onmessage = (ev) => {
  const request = ev.data;
  ready.then(
    () => scope.postMessage(answerRun(runs, request)),
    (err: unknown) => scope.postMessage({ id: request.id, error: `the course engine could not be loaded: ${errorText(err)}` }),
  );
};
