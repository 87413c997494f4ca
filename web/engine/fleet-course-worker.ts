// The fleet-derived course engine on a thread of its own, so that a long run never holds up the page. The page
// starts it for a run and ends it after the answer, so that the engine's memory goes with it; the engine is loaded
// from the .wasm beside this script only when the inputs are not those of the last run (see answerRun).
import { runFleetCourseEngine } from './fleet-course';
import { answerRun, FleetWorkerInbox, type FleetWorkerPost, type FleetWorkerReply } from './fleet-course-runs';
import { loadEngine } from './load-browser';

const scope = self as unknown as {
  onmessage: ((ev: MessageEvent<FleetWorkerPost>) => void) | null;
  postMessage(reply: FleetWorkerReply): void;
};
let loaded: Promise<void> | null = null;
const engine = async () => {
  await (loaded ??= loadEngine());
  return (tracks: Parameters<typeof runFleetCourseEngine>[0], facts: Parameters<typeof runFleetCourseEngine>[1]) =>
    runFleetCourseEngine(tracks, facts).app;
};

// Runs answer in the order their facts came.
const inbox = new FleetWorkerInbox();
let queue: Promise<void> = Promise.resolve();
scope.onmessage = (ev) => {
  const request = inbox.take(ev.data);
  if (request) queue = queue.then(async () => scope.postMessage(await answerRun(request, engine)));
};
