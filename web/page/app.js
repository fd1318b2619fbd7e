// The page: the options, the chosen file handed to reelprep through the bridge, the progress,
// the movies as they come, and the error line.
import { cannotOpen } from "./build-info.js";
import { firstPicture } from "./avi.js";
import { createBridge, status } from "./bridge.js";

const $ = (id) => document.getElementById(id);

const fileInput = $("file");
const dropZone = $("drop");
const work = $("work");
const bar = $("progress");
const progressText = $("progress-text");
const cancelButton = $("cancel");
const alertBox = $("alert");
const movieList = $("movies");
const notes = $("notes");

// The page's tests open it as index.html?probe, for a bridge that answers their questions
// about the worker (bridge.js).
const bridge = createBridge({ probe: new URLSearchParams(location.search).has("probe") });
// The run under way: what stops it.
let running = null;
let started = 0;
let fileName = "";
// The object URLs of the movies offered, released once each is saved or the page moves on.
const offered = new Set();

function options() {
  return {
    fit: document.querySelector('input[name="fit"]:checked').value,
    start: $("start").value.trim(),
    length: $("length").value.trim(),
    firstPartOnly: $("first-part-only").checked,
    bars: $("bars").value,
    loudness: $("loudness").value,
    name: $("name").value.trim() || "CLIP0001.AVI",
  };
}

function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

function showError(line) {
  alertBox.textContent = line;
  alertBox.hidden = false;
}

function releaseMovies() {
  for (const url of offered) URL.revokeObjectURL(url);
  offered.clear();
  movieList.replaceChildren();
}

async function convert(file) {
  if (!file) return;
  if (running) cancel();
  releaseMovies();
  alertBox.textContent = "";
  alertBox.hidden = true;
  notes.textContent = "";
  fileName = file.name;
  $("working-on").textContent = `Converting ${fileName}`;
  bar.value = 0;
  bar.removeAttribute("aria-valuetext");
  progressText.textContent = "Starting…";
  work.hidden = false;
  cancelButton.disabled = false;
  const run = new AbortController();
  running = run;
  started = performance.now();
  window.reelprepPage.state = "running";
  window.reelprepPage.movies = [];
  // The movies are offered one after the other, each once its first picture is read.
  let offering = Promise.resolve();
  const outcome = await bridge.convert(file, options(), {
    signal: run.signal,
    onProgress: showPosition,
    onMovie: (movie) => {
      offering = offering.then(() => offerMovie(movie, run.signal));
    },
    onNote: (text) => {
      notes.textContent += text;
    },
    onError: (line) => showError(alertBox.textContent ? alertBox.textContent + "\n" + line : line),
  });
  // A cancelled run has been cleared away by cancel().
  if (outcome.statusName === "cancelled") return;
  await offering;
  finishRun(outcome.status);
}

function showPosition(position, total) {
  const elapsed = (performance.now() - started) / 1000;
  const speed = elapsed > 0 ? position / elapsed : 0;
  let text = clock(position);
  if (total > 0) {
    const share = Math.min(1, position / total);
    bar.value = share;
    text += ` / ${clock(total)} · ${Math.round(share * 100)}%`;
  } else {
    bar.removeAttribute("value");
  }
  text += ` · ${speed.toFixed(1)}x real time`;
  if (total > 0 && speed > 0) text += ` · ${clock((total - position) / speed)} left`;
  progressText.textContent = text;
  bar.setAttribute("aria-valuetext", text);
}

// Offers a movie of the run whose signal is `cancelled`, unless that run was cancelled while
// its first picture was read.
async function offerMovie(message, cancelled) {
  const blob = message.blob;
  const jpeg = await firstPicture(blob);
  if (cancelled.aborted) return;
  const url = URL.createObjectURL(blob);
  offered.add(url);
  const item = document.createElement("li");
  const picture = document.createElement("img");
  picture.alt = `First picture of ${message.name}`;
  picture.width = 160;
  picture.height = 120;
  if (jpeg) {
    const pictureUrl = URL.createObjectURL(jpeg);
    picture.onload = () => URL.revokeObjectURL(pictureUrl);
    picture.src = pictureUrl;
  }
  const about = document.createElement("div");
  const name = document.createElement("strong");
  name.textContent = message.name;
  const facts = document.createElement("span");
  const megabytes = (message.size / 1e6).toFixed(1);
  facts.textContent = `${message.seconds} seconds, ${megabytes} MB`;
  const link = document.createElement("a");
  link.href = url;
  link.download = message.name;
  link.textContent = `Save ${message.name}`;
  link.addEventListener("click", () => {
    // Saved: the download has its own copy once it has begun.
    setTimeout(() => {
      URL.revokeObjectURL(url);
      offered.delete(url);
      link.removeAttribute("href");
      link.textContent = `${message.name} saved`;
      link.setAttribute("aria-disabled", "true");
    }, 10000);
  });
  about.append(name, facts, link);
  item.append(picture, about);
  movieList.append(item);
  window.reelprepPage.movies.push({ name: message.name, seconds: message.seconds, size: message.size, url });
}

function finishRun(exitStatus) {
  running = null;
  cancelButton.disabled = true;
  if (exitStatus === status.completed) {
    bar.value = 1;
    const seconds = (performance.now() - started) / 1000;
    $("working-on").textContent = `Converted ${fileName}`;
    progressText.textContent = `Done in ${clock(seconds)}.`;
  } else {
    $("working-on").textContent = `Could not convert ${fileName}`;
    progressText.textContent = "Stopped.";
  }
  window.reelprepPage.status = exitStatus;
  window.reelprepPage.seconds = (performance.now() - started) / 1000;
  window.reelprepPage.state = "done";
  fileInput.value = "";
}

// Stops the run at once (the bridge ends its worker, and the worker's memory and files with
// it); the movies it had made are withdrawn.
function cancel() {
  if (!running) return;
  running.abort();
  running = null;
  releaseMovies();
  cancelButton.disabled = true;
  $("working-on").textContent = `Cancelled ${fileName}`;
  progressText.textContent = "Cancelled: the movies made so far were discarded.";
  window.reelprepPage.state = "cancelled";
  fileInput.value = "";
}

// For the tests and the benchmark: the state of the run, and with ?probe the bridge's
// questions to the worker.
window.reelprepPage = {
  state: "idle",
  movies: [],
  probe: bridge.probe,
};

fileInput.addEventListener("change", () => convert(fileInput.files[0]));
cancelButton.addEventListener("click", cancel);
for (const name of ["dragenter", "dragover"]) {
  dropZone.addEventListener(name, (event) => {
    event.preventDefault();
    dropZone.classList.add("over");
  });
}
dropZone.addEventListener("dragleave", () => dropZone.classList.remove("over"));
dropZone.addEventListener("drop", (event) => {
  event.preventDefault();
  dropZone.classList.remove("over");
  convert(event.dataTransfer.files[0]);
});
window.addEventListener("pagehide", releaseMovies);

if (cannotOpen.length > 0) {
  $("cannot-open").textContent = `This build cannot open ${cannotOpen.join(", ")}. `;
}
