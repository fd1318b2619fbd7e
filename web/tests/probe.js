// The tests' questions to the page's worker, which the page never asks. worker.js loads this
// script when the tests' bridge starts it as worker.js?probe (see bridge.js); the tests'
// server serves it beside the page, which does not hold it.
//
// A question {probe, id} is answered with {probed: id, value}:
//   "files"   every file the worker's file system holds besides the module's own folders
//   "heap"    the size of the module's wasm heap, in bytes
//   "worker"  a token of this worker, another for each worker started
"use strict";

const kThisWorker = `${Date.now()}-${Math.random()}`;

self.addEventListener("message", async (event) => {
  const { probe: question, id } = event.data;
  if (question === undefined) return;
  let value = null;
  if (question === "worker") {
    value = kThisWorker;
  } else {
    const FS = (await loadModule()).FS;
    if (question === "files") value = [...filesUnder(FS, kMovies), ...filesUnder(FS, kInput)];
    if (question === "heap") value = module.HEAP8.length;
  }
  self.postMessage({ probed: id, value });
});
