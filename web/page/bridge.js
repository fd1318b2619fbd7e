// The page's one way to reelprep: the worker that runs it (worker.js), started here and replaced
// when a run is cancelled or the worker fails. convert() hands it the file and the options,
// passes on what reelprep says as it works, and resolves with how the run ended.
import "./protocol.js";

const { message: kMessage, status } = globalThis.reelprepProtocol;

export { status };

// A status's name, the other way round; "cancelled" is a run stopped from the page.
const statusName = new Map(Object.entries(status).map(([name, value]) => [value, name]));

// createBridge({probe}) makes a bridge with its worker. The tests also ask the worker about
// its files and memory, which the page never does, so those questions stay out of protocol.js
// and out of the page's folder: with {probe: true} (which the page sets only when opened as
// index.html?probe, as the tests open it) the worker is started as worker.js?probe and
// loads probe.js, a script that the tests' server alone serves (web/tests/probe.js), and
// the bridge offers probe(question), which resolves with the worker's answer.
export function createBridge({ probe = false } = {}) {
  let worker = null;
  // The conversion under way: its callbacks and what it has gathered, or null.
  let run = null;
  let asked = 0;
  const questions = new Map();

  function start() {
    const address = new URL(probe ? "worker.js?probe" : "worker.js", import.meta.url);
    const started = new Worker(address);
    started.onmessage = (event) => {
      if (worker === started) receive(event.data);
    };
    started.onerror = (event) => {
      if (worker !== started) return;
      // The worker is of no more use: the next conversion gets a new one. (Not at once: a worker
      // that fails as it starts would fail again and again.)
      worker.terminate();
      worker = null;
      if (run) {
        run.error("Error: the converter stopped: " + (event.message || "unknown failure"));
        settle(status.systemFailure);
      }
    };
    worker = started;
  }

  function settle(value) {
    const ended = run;
    run = null;
    ended.signal?.removeEventListener("abort", ended.abort);
    ended.resolve({
      status: value,
      statusName: value === null ? "cancelled" : statusName.get(value),
      errors: ended.errors,
      movies: ended.movies,
    });
  }

  function receive(message) {
    if (message.probed !== undefined) {
      questions.get(message.probed)?.(message.value);
      questions.delete(message.probed);
      return;
    }
    if (!run) return;
    switch (message.type) {
      case kMessage.text:
        if (message.isError) {
          // The error line as reelprep prints it, without its line break.
          const line = message.text.replace(/\n+$/, "");
          if (line) run.error(line);
        } else {
          run.onNote?.(message.text);
        }
        break;
      case kMessage.position:
        run.onProgress?.(message.position, message.total);
        break;
      case kMessage.movie: {
        const { name, seconds, size } = message;
        run.movies.push({ name, seconds, size });
        const blob = new Blob([message.bytes], { type: "video/x-msvideo" });
        run.onMovie?.({ name, seconds, size, blob });
        break;
      }
      case kMessage.done:
        settle(message.status);
        break;
    }
  }

  // Converts `file` with the page's options ({fit, bars, start, length, firstPartOnly,
  // loudness, name}; bars "auto" unless given). As it goes: onProgress(position, total) in seconds (total 0 when unknown),
  // onMovie({name, seconds, size, blob}) for each movie as soon as it is complete, onNote(text)
  // for what reelprep prints, onError(line) for each error line. Aborting `signal` stops the run
  // at once: its worker ends, and its memory and files with it. Resolves with {status,
  // statusName, errors, movies}: the exit status and its name in `status` (null and
  // "cancelled" for a run that was aborted), the error lines, and the movies made
  // ({name, seconds, size}). One run at a time.
  function convert(file, options, { signal, onProgress, onMovie, onNote, onError } = {}) {
    if (run) return Promise.reject(new Error("a conversion is already under way"));
    return new Promise((resolve) => {
      const errors = [];
      const error = (line) => {
        errors.push(line);
        onError?.(line);
      };
      run = { resolve, signal, onProgress, onMovie, onNote, error, errors, movies: [] };
      if (signal?.aborted) {
        settle(null);
        return;
      }
      run.abort = () => {
        worker?.terminate();
        start();
        settle(null);
      };
      signal?.addEventListener("abort", run.abort);
      if (!worker) start();
      worker.postMessage({ type: kMessage.convert, file, options });
    });
  }

  start();
  const bridge = { convert };
  if (probe) {
    bridge.probe = (question) =>
      new Promise((resolve) => {
        if (!worker) start();
        questions.set(++asked, resolve);
        worker.postMessage({ probe: question, id: asked });
      });
  }
  return bridge;
}
