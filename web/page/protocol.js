// What the page's bridge (bridge.js) and its worker (worker.js) say to each other, and
// reelprep's exit statuses by name. A classic script, so that the worker, a classic worker
// (it loads the emscripten module with importScripts), takes it with importScripts; the
// bridge, a module, imports it for its effect and reads it from the global object.
"use strict";

globalThis.reelprepProtocol = Object.freeze({
  // The messages, by their type. To the worker: convert {file, options}. From it: text
  // {text, isError}, position {position, total}, movie {name, seconds, size, bytes} (the
  // movie's ArrayBuffer, handed over), done {status}.
  message: Object.freeze({
    convert: "convert",
    text: "text",
    position: "position",
    movie: "movie",
    done: "done",
  }),
  // reelprep's exit statuses (convert/outcome.h).
  status: Object.freeze({
    completed: 0,
    usage: 1,
    sameFile: 2,
    refused: 3,
    systemFailure: 4,
  }),
});
