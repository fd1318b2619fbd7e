"""Figures of the web page, printed (no pass or fail): the page's conversion time of a 10-second
1280x720 H.264/AAC clip over native reelprep's on this machine, and the page's peak memory (the
worker's wasm heap and the tab's renderer process) for a 2-minute 1080p input.

  REELFIX_PAGE_DIR=build-web/page REELFIX_NATIVE_BUILD=build /usr/bin/python3 web/tests/bench.py

The page's time runs from choosing the file to the last movie offered, with the module already
loaded (a first, short run loads it); native reelprep's is its wall time. Each is the best of
three runs."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as page  # noqa: E402


def page_run(browser, url, path):
    browser.get(url)
    page.wait_for(browser, "return window.reelprepPage !== undefined")
    page.choose_file(browser, path)
    result = page.wait_until_done(browser, 1800)
    assert result["status"] == 0, browser.find_element("id", "alert").text
    return result


def main():
    server = page.PageServer(page.PAGE_DIR)
    with page.temporary_folder() as folder:
        warm = page.make_input(folder, "warm.mp4", [
            "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15:duration=1",
            "-c:v", "libx264", "-preset", "ultrafast"])
        clip = page.make_input(folder, "clip720.mp4", [
            "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-shortest"])
        long_clip = page.make_input(folder, "clip1080.mp4", [
            "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=120",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=120",
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-shortest"])

        native_times = []
        for _ in range(3):
            began = time.monotonic()
            run = page.native_reelprep(["-y", clip, "native.AVI"], folder)
            native_times.append(time.monotonic() - began)
            assert run.returncode == 0, run.stderr

        browser = page.start_browser()
        try:
            page_run(browser, server.url, warm)
            page_times = []
            for _ in range(3):
                page.choose_file(browser, clip)
                page_times.append(page.wait_until_done(browser)["seconds"])
        finally:
            browser.quit()

        # A fresh tab for the memory: nothing of the runs before in it.
        browser = page.start_browser()
        try:
            page_run(browser, server.url, long_clip)
            heap = page.worker_heap_bytes(browser)
            renderer = page.renderer_peak_bytes(browser)
        finally:
            browser.quit()
    server.close()

    native_best, page_best = min(native_times), min(page_times)
    print(f"10-second 1280x720 H.264/AAC clip: native reelprep {native_best:.2f} s, "
          f"page {page_best:.2f} s, page/native {page_best / native_best:.2f} (target <= 4)")
    print(f"2-minute 1920x1080 input: worker's wasm heap {heap / 2**20:.0f} MiB, "
          f"tab's renderer process peak {renderer / 2**20:.0f} MiB (target < 600 MB)")


if __name__ == "__main__":
    main()
