// The worker that runs reelprep's wasm module, one run at a time, on its own thread so that the
// page stays responsive. The run is synchronous: the page stops it by ending this worker.
//
// Its file system: the chosen file is mounted read-only at /input (WORKERFS reads it a piece at
// a time, never whole), and the movies are written in memory in /movies, which is also the
// working directory, so that reelprep's texts name the files as the user knows them. The input
// is reached there through a link of its own name. Each movie is handed to the page as soon as
// it is complete and removed here; after a run nothing is left.
//
// It speaks with the page's bridge (bridge.js) in the messages of protocol.js.
"use strict";

importScripts("protocol.js", "reelprep-web.js");

const { message: kMessage, status: kStatus } = reelprepProtocol;

const kInput = "/input";
const kMovies = "/movies";

let module = null;
let modulePromise = null;

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

function loadModule() {
  if (!modulePromise) {
    modulePromise = createReelprep({
      onText: (text, isError) => post({ type: kMessage.text, text, isError }),
      onPosition: (position, total) => post({ type: kMessage.position, position, total }),
      onMovie: (name, seconds, size) => {
        // Complete and in place: to the page, and out of this worker's memory.
        const path = kMovies + "/" + name;
        const bytes = module.FS.readFile(path);
        module.FS.unlink(path);
        post({ type: kMessage.movie, name, seconds, size, bytes: bytes.buffer }, [bytes.buffer]);
      },
      print: (text) => post({ type: kMessage.text, text: text + "\n", isError: false }),
      printErr: (text) => post({ type: kMessage.text, text: text + "\n", isError: true }),
    }).then((made) => {
      module = made;
      module.FS.mkdir(kInput);
      module.FS.mkdir(kMovies);
      module.FS.chdir(kMovies);
      return made;
    });
  }
  return modulePromise;
}

// Every file under a folder, as paths.
function filesUnder(FS, folder) {
  const found = [];
  for (const name of FS.readdir(folder)) {
    if (name === "." || name === "..") continue;
    const path = folder + "/" + name;
    const node = FS.lstat(path);
    if (FS.isDir(node.mode)) {
      found.push(...filesUnder(FS, path));
    } else {
      found.push(path);
    }
  }
  return found;
}

// Leaves the file system as it was before the run: no movie, no temporary file, no input.
function cleanUp(FS) {
  for (const path of filesUnder(FS, kMovies)) FS.unlink(path);
  try {
    FS.unmount(kInput);
  } catch (e) {
    // Not mounted: the run ended before it was.
  }
}

function convert(file, options) {
  const FS = module.FS;
  FS.mount(FS.filesystems.WORKERFS, { files: [file] }, kInput);
  FS.symlink(kInput + "/" + file.name, kMovies + "/" + file.name);
  const args = ["reelprep", "--fit=" + options.fit, "--bars=" + (options.bars || "auto"),
                "--loudness=" + options.loudness];
  if (options.start) args.push("--start=" + options.start);
  if (options.length) args.push("--length=" + options.length);
  if (options.firstPartOnly) args.push("--first-part-only");
  args.push("--", file.name, options.name);
  let status;
  try {
    status = module.ccall("reelprep_web_run", "number", ["string"], [args.join("\n")]);
  } catch (e) {
    post({ type: kMessage.text, text: "Error: " + e + "\n", isError: true });
    status = kStatus.systemFailure;
  }
  cleanUp(FS);
  return status;
}

self.onmessage = async (event) => {
  const message = event.data;
  if (message.type !== kMessage.convert) return;
  try {
    await loadModule();
  } catch (e) {
    post({
      type: kMessage.text,
      text: "Error: the converter could not be loaded: " + e + "\n",
      isError: true,
    });
    post({ type: kMessage.done, status: kStatus.systemFailure });
    return;
  }
  post({ type: kMessage.done, status: convert(message.file, message.options) });
};

// The page's tests start this worker as worker.js?probe: it then also answers their questions
// about its files and memory (probe.js, which their server alone serves; see bridge.js).
if (new URLSearchParams(self.location.search).has("probe")) importScripts("probe.js");
