// The tests' questions to the page's worker, which the page never asks. worker.js loads this
// script when the tests' bridge starts it as worker.js?inspect (see bridge.js); the tests'
// server serves it beside the page, which does not hold it.
//
// A question {inspect, id} is answered with {inspected: id, value}:
//   "files"   every file the worker's file system holds besides the module's own folders
//   "heap"    the size of the module's wasm heap, in bytes
//   "worker"  a token of this worker, another for each worker started
"use strict";

const kThisWorker = `${Date.now()}-${Math.random()}`;

self.addEventListener("message", async (event) => {
  const { inspect: question, id } = event.data;
  if (question === undefined) return;
  let value = null;
  if (question === "worker") {
    value = kThisWorker;
  } else {
    const FS = (await loadModule()).FS;
    if (question === "files") value = [...filesUnder(FS, kMovies), ...filesUnder(FS, kInput)];
    if (question === "heap") value = module.HEAP8.length;
  }
  self.postMessage({ inspected: id, value });
});
