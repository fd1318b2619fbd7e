"""What the web page's tests and its benchmark share: the page served on 127.0.0.1, headless
Chromium driven by Selenium, inputs made with the ffmpeg command line, and the native programs
of the build beside the page."""

import base64
import functools
import http.server
import os
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

def folder_from_environment(name, default=""):
    value = os.environ.get(name, default)
    return os.path.abspath(value) if value else ""


HERE = os.path.dirname(os.path.abspath(__file__))
PAGE_DIR = folder_from_environment("REELFIX_PAGE_DIR")
MODULE_DIR = folder_from_environment("REELFIX_MODULE_DIR")
NATIVE_BUILD = folder_from_environment("REELFIX_NATIVE_BUILD")
SOURCE_DIR = folder_from_environment("REELFIX_SOURCE_DIR", os.path.join(HERE, "..", ".."))
SCREENSHOT_DIR = os.environ.get("REELFIX_SCREENSHOT_DIR", "")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def translate_path(self, path):
        # The tests' questions to the worker (probe.js) are served beside the page, which does
        # not hold them.
        if path.split("?", 1)[0] == "/probe.js":
            return os.path.join(HERE, "probe.js")
        return super().translate_path(path)

    def log_message(self, *args):
        pass


class PageServer:
    """The page's folder served over HTTP on a free port of 127.0.0.1, as any static host, with
    the tests' probe.js beside it. `url` opens the page for the tests: its bridge then answers
    their questions about the worker (window.reelprepPage.probe, see worker_files)."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/?probe"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def start_browser(width=1000, height=1200):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", f"--window-size={width},{height}"):
        options.add_argument(argument)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_script_timeout(120)
    return browser


def make_input(folder, name, arguments):
    """folder/name made by the ffmpeg command line from `arguments` (its inputs and settings)."""
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *arguments, path],
                   check=True)
    return path


def wait_for(browser, script, timeout=300, poll=0.05):
    """Waits until the script's value is truthy, and returns it."""
    end = time.monotonic() + timeout
    while True:
        value = browser.execute_script(script)
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"waited {timeout} s for: {script}")
        time.sleep(poll)


def choose_file(browser, path):
    # The state goes back to "done" only at the end of the run this starts.
    browser.execute_script("window.reelprepPage.state = 'chosen'")
    browser.find_element(By.ID, "file").send_keys(path)


def wait_until_done(browser, timeout=600):
    wait_for(browser, "return window.reelprepPage.state === 'done'", timeout)
    return browser.execute_script(
        "const p = window.reelprepPage; return {status: p.status, seconds: p.seconds, "
        "movies: p.movies.map(m => ({name: m.name, seconds: m.seconds, size: m.size}))};")


def worker_files(browser):
    """Every file the page's worker holds besides the module's own folders."""
    return browser.execute_script("return window.reelprepPage.probe('files')")


def worker_heap_bytes(browser):
    """The size of the worker's wasm heap."""
    return browser.execute_script("return window.reelprepPage.probe('heap')")


def movie_bytes(browser, index):
    """The bytes of the index-th movie offered, as its download link gives them."""
    encoded = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(window.reelprepPage.movies[arguments[0]].url)
          .then(r => r.blob())
          .then(b => { const f = new FileReader(); f.onload = () => done(f.result); f.readAsDataURL(b); });
    """, index)
    return base64.b64decode(encoded.split(",", 1)[1])


def screenshot(browser, name):
    if not SCREENSHOT_DIR:
        return
    os.makedirs(SCREENSHOT_DIR, exist_ok=True)
    browser.save_screenshot(os.path.join(SCREENSHOT_DIR, name + ".png"))


def native_reelprep(arguments, cwd):
    return subprocess.run([os.path.join(NATIVE_BUILD, "prep", "reelprep"), *arguments], cwd=cwd,
                          capture_output=True, text=True)


def decoded(path, options):
    """What FFmpeg decodes from the file, as raw bytes."""
    return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, *options, "-"],
                          check=True, capture_output=True).stdout


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def renderer_peak_bytes(browser):
    """The largest peak resident size (VmHWM) among the browser's renderer processes: the tab
    and its worker live in one."""
    peak = 0
    for pid in descendants(browser.service.process.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) * 1024)
        except OSError:
            continue
    return peak


def temporary_folder():
    return tempfile.TemporaryDirectory(prefix="reelprep-page-")
