// The page: the options, the chosen file handed to the worker that runs reelprep, the
// progress, the movies as they come, and the error line.
import { cannotOpen } from "./build-info.js";
import { firstPicture } from "./avi.js";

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

let worker = null;
let running = false;
let started = 0;
let fileName = "";
// The object URLs of the movies offered, released once each is saved or the page moves on.
const offered = new Set();

function startWorker() {
  worker = new Worker("worker.js");
  worker.onmessage = (event) => receive(event.data);
  worker.onerror = (event) => {
    showError("Error: the converter stopped: " + (event.message || "unknown failure"));
    finishRun(4);
  };
}

function options() {
  return {
    fit: document.querySelector('input[name="fit"]:checked').value,
    start: $("start").value.trim(),
    length: $("length").value.trim(),
    firstPartOnly: $("first-part-only").checked,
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

function convert(file) {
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
  running = true;
  started = performance.now();
  window.reelprepPage.state = "running";
  window.reelprepPage.movies = [];
  worker.postMessage({ type: "convert", file, options: options() });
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

async function offerMovie(message) {
  const blob = new Blob([message.bytes], { type: "video/x-msvideo" });
  const url = URL.createObjectURL(blob);
  offered.add(url);
  const item = document.createElement("li");
  const picture = document.createElement("img");
  picture.alt = `First picture of ${message.name}`;
  picture.width = 160;
  picture.height = 120;
  const jpeg = await firstPicture(blob);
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

function finishRun(status) {
  running = false;
  cancelButton.disabled = true;
  if (status === 0) {
    bar.value = 1;
    const seconds = (performance.now() - started) / 1000;
    $("working-on").textContent = `Converted ${fileName}`;
    progressText.textContent = `Done in ${clock(seconds)}.`;
  } else {
    $("working-on").textContent = `Could not convert ${fileName}`;
    progressText.textContent = "Stopped.";
  }
  window.reelprepPage.status = status;
  window.reelprepPage.seconds = (performance.now() - started) / 1000;
  window.reelprepPage.state = "done";
  fileInput.value = "";
}

let pendingMovies = Promise.resolve();

function receive(message) {
  if (message.type === "text") {
    if (message.isError) {
      // The error line as reelprep prints it, without its line break.
      const line = message.text.replace(/\n+$/, "");
      if (line) showError(alertBox.textContent ? alertBox.textContent + "\n" + line : line);
    } else {
      notes.textContent += message.text;
    }
  } else if (message.type === "position") {
    if (running) showPosition(message.position, message.total);
  } else if (message.type === "movie") {
    pendingMovies = pendingMovies.then(() => offerMovie(message));
  } else if (message.type === "done") {
    pendingMovies.then(() => finishRun(message.status));
  } else if (message.type === "list") {
    window.reelprepPage.listed?.(message.files);
  } else if (message.type === "memory") {
    window.reelprepPage.measured?.(message.heap);
  }
}

// Stops the run at once: its worker ends, and its memory and files with it; the movies it had
// made are withdrawn.
function cancel() {
  if (!running) return;
  worker.terminate();
  startWorker();
  pendingMovies = Promise.resolve();
  releaseMovies();
  running = false;
  cancelButton.disabled = true;
  $("working-on").textContent = `Cancelled ${fileName}`;
  progressText.textContent = "Cancelled: the movies made so far were discarded.";
  window.reelprepPage.state = "cancelled";
  fileInput.value = "";
}

// For the tests and the benchmark: the state of the run, and the worker's files and memory.
window.reelprepPage = {
  state: "idle",
  movies: [],
  listFiles: () =>
    new Promise((resolve) => {
      window.reelprepPage.listed = resolve;
      worker.postMessage({ type: "list" });
    }),
  heapBytes: () =>
    new Promise((resolve) => {
      window.reelprepPage.measured = resolve;
      worker.postMessage({ type: "memory" });
    }),
};

startWorker();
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
