"""The web page in headless Chromium, served on 127.0.0.1: its movies against native reelprep's
(also of Matroska tracks stored compressed), the parts of a long input, an input it cannot use, Cancel, the bridge's cancel, and the browser
file layer's movie of the bundled sample against the native engine's.

Run one case: /usr/bin/python3 page_test.py PageTest.test_cancel (with the REELFIX_* variables
that web/tests/CMakeLists.txt sets)."""

import math
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as page  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402


def psnr(first, second):
    """The average PSNR of the pictures of two movies, in dB (inf when equal)."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-i", first, "-i", second, "-lavfi",
                          "[0:v][1:v]psnr", "-f", "null", "-"], capture_output=True, text=True,
                         check=True)
    return float(re.search(r"PSNR .* average:(\S+)", run.stderr).group(1))


def sound_rms_difference(first, second):
    """The RMS of the difference of two movies' 8-bit sound, in levels."""
    a = page.decoded(first, ["-map", "0:a", "-f", "u8"])
    b = page.decoded(second, ["-map", "0:a", "-f", "u8"])
    assert len(a) == len(b), (len(a), len(b))
    return math.sqrt(sum((x - y) ** 2 for x, y in zip(a, b)) / max(1, len(a)))


def layout_problems(path):
    check = os.path.join(page.NATIVE_BUILD, "tests", "camera_file_check")
    run = subprocess.run([check, path], capture_output=True, text=True)
    return run.stdout + run.stderr if run.returncode != 0 else ""


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = page.PageServer(page.PAGE_DIR)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.folder = page.temporary_folder()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def open_page(self, **size):
        browser = page.start_browser(**size)
        self.addCleanup(browser.quit)
        browser.get(self.server.url)
        page.wait_for(browser, "return window.reelprepPage !== undefined")
        return browser

    def test_720p_clip_matches_native_reelprep(self):
        clip = page.make_input(self.dir, "holiday.mp4", [
            "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-shortest"])
        browser = self.open_page()
        page.choose_file(browser, clip)
        result = page.wait_until_done(browser)
        page.screenshot(browser, "720p-clip-done")
        self.assertEqual(result["status"], 0, browser.find_element(By.ID, "alert").text)
        self.assertEqual([(m["name"], m["seconds"]) for m in result["movies"]],
                         [("CLIP0001.AVI", 10)])
        offered = os.path.join(self.dir, "page.AVI")
        with open(offered, "wb") as f:
            f.write(page.movie_bytes(browser, 0))
        self.assertEqual(os.path.getsize(offered), result["movies"][0]["size"])
        self.assertEqual(layout_problems(offered), "")

        native = page.native_reelprep([clip, "native.AVI"], self.dir)
        self.assertEqual(native.returncode, 0, native.stderr)
        native_movie = os.path.join(self.dir, "native.AVI")
        self.assertGreaterEqual(psnr(offered, native_movie), 38)
        self.assertLessEqual(sound_rms_difference(offered, native_movie), 1)

        # The thumbnail is the movie's own first picture, and it was decoded.
        thumbnail = browser.find_element(By.CSS_SELECTOR, "#movies img")
        self.assertTrue(browser.execute_script(
            "return arguments[0].complete && arguments[0].naturalWidth === 320", thumbnail))
        self.assertIn("10 seconds", browser.find_element(By.ID, "movies").text)
        link = browser.find_element(By.CSS_SELECTOR, "#movies a[download]")
        self.assertEqual(link.get_attribute("download"), "CLIP0001.AVI")

    def test_hdr10_clip_is_tone_mapped_as_natively(self):
        clip = page.make_input(self.dir, "phone.mp4", [
            "-f", "lavfi", "-i", "smptehdbars=size=640x360:rate=15:duration=2", "-vf",
            "zscale=tin=bt709:min=bt709:pin=bt709:rin=limited:t=linear:p=bt709,format=gbrpf32le,"
            "zscale=p=bt2020:t=smpte2084:m=bt2020nc:r=limited:npl=203,format=yuv420p10le",
            "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
            "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"])
        browser = self.open_page()
        page.choose_file(browser, clip)
        result = page.wait_until_done(browser)
        self.assertEqual(result["status"], 0, browser.find_element(By.ID, "alert").text)
        offered = os.path.join(self.dir, "page.AVI")
        with open(offered, "wb") as f:
            f.write(page.movie_bytes(browser, 0))
        native = page.native_reelprep([clip, "native.AVI"], self.dir)
        self.assertEqual(native.returncode, 0, native.stderr)
        # The page's zimg runs without SIMD, and its pictures come out a few levels from the
        # native build's (about 36 dB apart); a picture that is not tone-mapped is 18 dB away.
        self.assertGreaterEqual(psnr(offered, os.path.join(self.dir, "native.AVI")), 32)

    def test_black_bars_are_cut_or_kept_as_the_page_says(self):
        # 4:3 pillar-boxed in 16:9.
        clip = page.make_input(self.dir, "boxed.mp4", [
            "-f", "lavfi", "-i", "color=c=black:s=320x180:r=15:d=3", "-f", "lavfi", "-i",
            "testsrc2=size=240x180:rate=15:duration=3", "-filter_complex",
            "[0][1]overlay=40:0,format=yuv420p", "-c:v", "libx264", "-preset", "ultrafast"])
        browser = self.open_page()
        for bars in ("auto", "keep"):
            with self.subTest(bars=bars):
                Select(browser.find_element(By.ID, "bars")).select_by_value(bars)
                page.choose_file(browser, clip)
                result = page.wait_until_done(browser)
                self.assertEqual(result["status"], 0, browser.find_element(By.ID, "alert").text)
                notes = browser.find_element(By.ID, "notes").get_attribute("textContent")
                noted = "black bars cut: 320x180 -> 240x180 (4:3)" in notes
                self.assertEqual(noted, bars == "auto")
                offered = os.path.join(self.dir, "page-" + bars + ".AVI")
                with open(offered, "wb") as f:
                    f.write(page.movie_bytes(browser, 0))
                native = page.native_reelprep(["-y", "--bars", bars, clip, "native.AVI"],
                                              self.dir)
                self.assertEqual(native.returncode, 0, native.stderr)
                self.assertGreaterEqual(psnr(offered, os.path.join(self.dir, "native.AVI")), 38)

    def test_compressed_matroska_tracks_are_read_as_natively(self):
        # Both tracks zlib-compressed (mkvmerge; FFmpeg's own muxer never compresses): an
        # FFmpeg built without zlib refuses them.
        made = page.make_input(self.dir, "plain.mkv", [
            "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15:duration=3",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3",
            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"])
        clip = os.path.join(self.dir, "packed.mkv")
        subprocess.run(["mkvmerge", "-q", "-o", clip, "--compression", "0:zlib",
                        "--compression", "1:zlib", made], check=True)
        browser = self.open_page()
        page.choose_file(browser, clip)
        result = page.wait_until_done(browser)
        self.assertEqual(result["status"], 0, browser.find_element(By.ID, "alert").text)
        self.assertEqual([(m["name"], m["seconds"]) for m in result["movies"]],
                         [("CLIP0001.AVI", 3)])
        offered = os.path.join(self.dir, "page.AVI")
        with open(offered, "wb") as f:
            f.write(page.movie_bytes(browser, 0))
        native = page.native_reelprep([clip, "native.AVI"], self.dir)
        self.assertEqual(native.returncode, 0, native.stderr)
        native_movie = os.path.join(self.dir, "native.AVI")
        self.assertGreaterEqual(psnr(offered, native_movie), 38)
        self.assertLessEqual(sound_rms_difference(offered, native_movie), 1)

    def test_long_input_gives_movies_named_by_the_card_rule(self):
        clip = page.make_input(self.dir, "long.mkv", [
            "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15:duration=190",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=11025:duration=190",
            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libopus", "-shortest"])
        # A phone-sized window: the page must still be readable there.
        browser = self.open_page(width=390, height=844)
        # The form's options, as they reach reelprep: (fields, first part only, movies).
        cases = [({"name": "MVI_0099.AVI"}, False, [("MVI_0099.AVI", 180), ("MVI_0100.AVI", 10)]),
                 ({}, True, [("CLIP0001.AVI", 180)]),
                 ({"start": "3:05"}, False, [("CLIP0001.AVI", 5)]),
                 ({"start": "1", "length": "7"}, False, [("CLIP0001.AVI", 7)])]
        for fields, first_part_only, movies in cases:
            with self.subTest(fields=fields, first_part_only=first_part_only):
                for field in ("start", "length", "name"):
                    box = browser.find_element(By.ID, field)
                    box.clear()
                    box.send_keys(fields.get(field, "CLIP0001.AVI" if field == "name" else ""))
                check = browser.find_element(By.ID, "first-part-only")
                if check.is_selected() != first_part_only:
                    check.click()
                page.choose_file(browser, clip)
                result = page.wait_until_done(browser)
                self.assertEqual(result["status"], 0, browser.find_element(By.ID, "alert").text)
                self.assertEqual([(m["name"], m["seconds"]) for m in result["movies"]], movies)
                if len(movies) == 2:
                    browser.execute_script(
                        "document.getElementById('movies').scrollIntoView()")
                    page.screenshot(browser, "long-input-phone")
        self.assertEqual(browser.execute_script(
            "return document.documentElement.scrollWidth <= window.innerWidth"), True)

    def test_controls_are_labelled_and_reached_by_keyboard(self):
        browser = self.open_page()
        unlabelled = browser.execute_script("""
            return [...document.querySelectorAll("input, select, button, progress")]
              .filter(e => !(e.labels && e.labels.length) && !e.getAttribute("aria-labelledby")
                           && !e.getAttribute("aria-label") && !e.textContent.trim())
              .map(e => e.id || e.outerHTML);""")
        self.assertEqual(unlabelled, [])
        # Tab from the top of the page goes through every control; the file picker is one.
        reached = []
        for _ in range(13):
            ActionChains(browser).send_keys(Keys.TAB).perform()
            active = browser.switch_to.active_element
            reached.append(active.get_attribute("id") or active.get_attribute("name"))
        for control in ("fit", "start", "length", "bars", "loudness", "name", "first-part-only",
                        "file"):
            self.assertIn(control, reached)

    def test_unusable_input_shows_reelprep_error_and_page_goes_on(self):
        with open(os.path.join(self.dir, "notes.txt"), "w") as f:
            f.write("Not a video at all, just words.\n" * 20)
        open(os.path.join(self.dir, "empty.avi"), "w").close()
        native = page.native_reelprep(["empty.avi", "CLIP0001.AVI"], self.dir)
        self.assertEqual(native.returncode, 3)
        # Text: the page's FFmpeg has no demuxer that takes it (the Linux build's reads text as
        # ANSI art, with its tty demuxer, and makes a movie of it).
        cases = [("notes.txt", "Error: reading 'notes.txt' failed: Invalid data found when "
                  "processing input"),
                 ("empty.avi", native.stderr.strip().splitlines()[-1])]
        browser = self.open_page()
        alert = browser.find_element(By.CSS_SELECTOR, "[role=alert]")
        for name, error_line in cases:
            with self.subTest(name):
                page.choose_file(browser, os.path.join(self.dir, name))
                result = page.wait_until_done(browser)
                page.screenshot(browser, "error-" + name)
                self.assertEqual(result["status"], 3)
                self.assertEqual(alert.text, error_line)
                self.assertEqual(result["movies"], [])
                self.assertEqual(page.worker_files(browser), [])

        # The next file is converted, and the error is gone.
        clip = page.make_input(self.dir, "short.mp4", [
            "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
            "-c:v", "libx264", "-preset", "ultrafast"])
        page.choose_file(browser, clip)
        result = page.wait_until_done(browser)
        self.assertEqual(result["status"], 0)
        self.assertEqual([m["name"] for m in result["movies"]], ["CLIP0001.AVI"])
        self.assertFalse(alert.is_displayed())

    def test_cancel_withdraws_the_movies_and_leaves_no_file(self):
        clip = page.make_input(self.dir, "long.mp4", [
            "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15:duration=400",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=400",
            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"])
        browser = self.open_page()
        page.choose_file(browser, clip)
        # Once the first movie is offered and the second is under way.
        page.wait_for(browser, "return window.reelprepPage.movies.length > 0", 300)
        self.assertEqual(browser.execute_script("return window.reelprepPage.state"), "running")
        url = browser.execute_script("return window.reelprepPage.movies[0].url")
        page.screenshot(browser, "cancel-running")
        browser.find_element(By.ID, "cancel").click()
        page.screenshot(browser, "cancel-done")
        self.assertEqual(browser.execute_script("return window.reelprepPage.state"), "cancelled")
        self.assertEqual(browser.find_elements(By.CSS_SELECTOR, "#movies li"), [])
        self.assertEqual(page.worker_files(browser), [])
        # The movie's memory is released: its URL no longer leads to it.
        fetched = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then(() => done("fetched"), () => done("released"));""", url)
        self.assertEqual(fetched, "released")

    def test_bridge_abort_settles_as_cancelled_on_a_new_worker(self):
        long_clip = page.make_input(self.dir, "long.mp4", [
            "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15:duration=400",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=400",
            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"])
        short_clip = page.make_input(self.dir, "short.mp4", [
            "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
            "-c:v", "libx264", "-preset", "ultrafast"])
        browser = self.open_page()
        # A bridge of the test's own, with file inputs of its own to hand it the clips.
        browser.execute_script("""
            for (const id of ["long-clip", "short-clip"]) {
              const input = document.createElement("input");
              input.type = "file";
              input.id = id;
              document.body.append(input);
            }""")
        browser.find_element(By.ID, "long-clip").send_keys(long_clip)
        browser.find_element(By.ID, "short-clip").send_keys(short_clip)
        options = {"fit": "pad", "start": "", "length": "", "firstPartOnly": False,
                   "loudness": "normal", "name": "CLIP0001.AVI"}
        first_worker = browser.execute_async_script("""
            const [options, done] = arguments;
            import(new URL("bridge.js", document.baseURI).href).then(async ({ createBridge }) => {
              const bridge = createBridge({ probe: true });
              const run = { movies: [], controller: new AbortController() };
              window.bridgeRun = { bridge, run, options };
              const worker = await bridge.probe("worker");
              run.outcome = bridge.convert(document.getElementById("long-clip").files[0], options, {
                signal: run.controller.signal,
                onMovie: (movie) => run.movies.push(movie.name),
              });
              done(worker);
            });""", options)
        # Aborted once the first movie is out and the second is under way.
        page.wait_for(browser, "return window.bridgeRun.run.movies.length > 0", 300)
        cancelled = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const { bridge, run } = window.bridgeRun;
            const began = performance.now();
            run.controller.abort();
            run.outcome.then(async (outcome) => {
              const settled = performance.now() - began;
              // Time for anything the old worker might still send.
              await new Promise((resolve) => setTimeout(resolve, 2000));
              const worker = await bridge.probe("worker");
              const files = await bridge.probe("files");
              done({ outcome, settled, movies: run.movies.length, worker, files });
            });""")
        self.assertEqual(cancelled["outcome"]["statusName"], "cancelled")
        self.assertIsNone(cancelled["outcome"]["status"])
        self.assertEqual(cancelled["outcome"]["errors"], [])
        self.assertLess(cancelled["settled"], 1000)
        self.assertEqual(cancelled["movies"], 1)
        self.assertNotEqual(cancelled["worker"], first_worker)
        self.assertEqual(cancelled["files"], [])

        # A run given a signal aborted before it starts never reaches the worker; then the new
        # worker converts.
        after = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const { bridge, options } = window.bridgeRun;
            const file = document.getElementById("short-clip").files[0];
            (async () => {
              const early = await bridge.convert(file, options, { signal: AbortSignal.abort() });
              const worker = await bridge.probe("worker");
              const movies = [];
              const outcome = await bridge.convert(file, options, {
                signal: new AbortController().signal,
                onMovie: (movie) => movies.push([movie.name, movie.blob.size]),
              });
              done({ early, worker, outcome, movies, files: await bridge.probe("files") });
            })();""")
        self.assertEqual(after["early"]["statusName"], "cancelled")
        self.assertEqual(after["worker"], cancelled["worker"])
        self.assertEqual(after["outcome"]["status"], 0)
        self.assertEqual(after["outcome"]["statusName"], "completed")
        self.assertEqual(after["movies"], [["CLIP0001.AVI", after["outcome"]["movies"][0]["size"]]])
        self.assertEqual(after["files"], [])

    def test_input_beyond_2_gib_is_read_in_pieces(self):
        # A 10-second clip, then 2.2 GB of MPEG-TS null packets, which the demuxer reads and
        # skips to the end: every read from 2 GiB on must land where it was asked to.
        clip = page.make_input(self.dir, "big.ts", [
            "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10",
            "-f", "lavfi", "-i", "sine=duration=10", "-c:v", "libx264", "-preset", "ultrafast",
            "-c:a", "aac", "-shortest", "-f", "mpegts"])
        null_packets = (bytes([0x47, 0x1F, 0xFF, 0x10]) + bytes(184)) * (1 << 16)
        with open(clip, "ab") as f:
            for _ in range(180):
                f.write(null_packets)
        self.assertGreater(os.path.getsize(clip), 2.2e9)
        browser = self.open_page()
        page.choose_file(browser, clip)
        result = page.wait_until_done(browser)
        self.assertEqual(result["status"], 0, browser.find_element(By.ID, "alert").text)
        self.assertEqual([(m["name"], m["seconds"]) for m in result["movies"]],
                         [("CLIP0001.AVI", 10)])
        # The file was mounted, not read into the tab's memory. (Each read's ArrayBuffer waits
        # for the garbage collector: the tab peaks near 1 GB all the same.)
        self.assertLess(page.renderer_peak_bytes(browser), os.path.getsize(clip) * 0.75)

    def test_browser_file_layer_writes_sample_as_native_engine(self):
        sample = os.path.join(page.SOURCE_DIR, "samples", "sample.avi")
        native = os.path.join(self.dir, "native.avi")
        browser_layer = os.path.join(self.dir, "browser.avi")
        subprocess.run([os.path.join(page.NATIVE_BUILD, "reelfix"), sample, native], check=True,
                       capture_output=True)
        subprocess.run(["node", "--no-experimental-fetch",
                        os.path.join(page.MODULE_DIR, "reelfix.js"), sample, browser_layer],
                       check=True, capture_output=True)
        with open(native, "rb") as f:
            expected = f.read()
        with open(browser_layer, "rb") as f:
            written = f.read()
        # The date of the conversion, the one text that differs between two runs.
        date = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}\n")
        self.assertEqual(len(date.findall(expected)), 1)
        self.assertEqual(len(written), len(expected))
        blank = lambda data: date.sub(lambda m: b"#" * len(m.group(0)), data)  # noqa: E731
        self.assertEqual(blank(written), blank(expected))

    def test_browser_file_layer_lists_a_folder_as_the_system_does(self):
        folder = os.path.join(self.dir, "card")
        os.makedirs(os.path.join(folder, "DCIM", "100CANON"))
        for name in ("CLIP0001.AVI", "Ferien-Übersicht.avi", "Take 🎬.avi"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"x")
        lister = os.path.join(page.MODULE_DIR, "web", "list_folder.js")
        listed = subprocess.run(["node", "--no-experimental-fetch", lister, folder],
                                capture_output=True, check=True)
        names = listed.stdout.decode("utf-8").splitlines()
        self.assertEqual(sorted(names), sorted(os.listdir(folder)))
        missing = subprocess.run(["node", "--no-experimental-fetch", lister,
                                  os.path.join(folder, "gone")], capture_output=True)
        self.assertEqual(missing.returncode, 1)
        self.assertNotEqual(missing.stderr.strip(), b"")


if __name__ == "__main__":
    unittest.main()
