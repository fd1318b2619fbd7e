#!/usr/bin/env python3
"""Measures what tone mapping HDR costs reelprep, per picture and on a whole 4K HDR10 clip.

Makes two inputs once with FFmpeg (testsrc2 brought to PQ with zscale, SDR white at 203 cd/m²):
a 320x180 10-bit PQ raw picture stream of 900 frames, the size reelprep converts colours at,
and a 10-second 3840x2160 30 fps HDR10 HEVC clip (libx265 ultrafast, 40 Mbit/s).

Then prints, each as the median of N runs of FFmpeg's command line with one thread:

  * the CPU time per picture of the colour filters reelprep puts behind its scaler: libswscale's
    change of matrix (ordinary video), zscale's change of primaries (BT.2020 SDR), and
    zscale + tonemap (HDR), on the 320x180 pictures;
  * the CPU per picture of decoding 30 4K pictures and putting them through the scaler and the
    colour filters: libswscale's change of matrix after scaling down (as without tone mapping),
    tone mapping after scaling down (as reelprep does it) and before (at the input's size);

and the wall and CPU times of reelprep (and of an older one given with --baseline, in the same
rounds) on the 4K clip.

It is a measuring tool, not a test: it exits 0 once the figures are printed, whatever they are.
"""

import argparse
import os
import resource
import statistics
import subprocess
import time

from run import add_reelprep_arguments, cache_directory, run_checked, warm


TO_PQ = ("zscale=tin=bt709:min=bt709:pin=bt709:rin=full:t=linear:p=bt709,format=gbrpf32le,"
         "zscale=p=bt2020:t=smpte2084:m=bt2020nc:r=limited:npl=203,format=yuv420p10le")
PQ_TAGS = ["-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"]
# The colour filters as reelprep's picture chain writes them (prep/fit.cpp).
CAMERA = "m=smpte170m:r=full:c=center"
ROUTES = {
    "matrix change (libswscale)":
        "scale=in_color_matrix=auto:out_color_matrix=bt601:out_range=full",
    "primaries (zscale)":
        "zscale=tin=bt2020-10:pin=bt2020:min=bt2020nc:rin=limited:t=bt2020-10:p=bt709:" + CAMERA,
    "tone mapping (zscale, tonemap)":
        "zscale=tin=smpte2084:pin=bt2020:min=bt2020nc:rin=limited:t=linear:npl=100:p=bt709,"
        "format=gbrpf32le,tonemap=reinhard:peak=10:desat=0,zscale=t=bt709:" + CAMERA,
}
SMALL_FRAMES = 900
LARGE_FRAMES = 30


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="runs of each (default 3)")
    add_reelprep_arguments(parser)
    return parser.parse_args()


def make_inputs(cache):
    os.makedirs(cache, exist_ok=True)
    small = os.path.join(cache, f"pq-320x180-{SMALL_FRAMES}.yuv")
    large = os.path.join(cache, "hdr10-3840x2160-30fps-10s-hevc.mp4")
    if not os.path.exists(small):
        run_checked(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     f"testsrc2=s=320x180:r=15,trim=end_frame={SMALL_FRAMES}", "-vf", TO_PQ,
                     "-f", "rawvideo", small + ".part"], "making the 320x180 PQ pictures")
        os.replace(small + ".part", small)
    if not os.path.exists(large):
        run_checked(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=s=3840x2160:r=30:d=10", "-vf", TO_PQ, "-c:v", "libx265",
                     "-preset", "ultrafast", "-x265-params", "log-level=error", "-b:v", "40M"]
                    + PQ_TAGS + ["-f", "mp4", large + ".part"], "making the 4K HDR10 clip")
        os.replace(large + ".part", large)
    warm(small)
    warm(large)
    return small, large


def ffmpeg_cpu_seconds(inputs, filters, frames):
    """The user CPU time FFmpeg's -benchmark reports for filtering `frames` pictures."""
    output = run_checked(["ffmpeg", "-nostdin", "-benchmark", "-threads", "1", "-filter_threads",
                          "1"] + inputs + ["-frames:v", str(frames), "-vf", filters, "-f", "null",
                                          "-"], "ffmpeg")
    for line in output.splitlines():
        if line.startswith("bench: utime="):
            return float(line.split("=")[1].split("s")[0])
    raise SystemExit("ffmpeg printed no benchmark line")


def per_picture_ms(inputs, filters, frames, rounds, baseline_filters=None):
    """Milliseconds of CPU per picture of `filters` (beyond `baseline_filters` when given), the
    pictures put out as the camera's JPEG encoder takes them."""
    def cpu(chain):
        return ffmpeg_cpu_seconds(inputs, chain + ",format=yuvj420p", frames)
    runs = [cpu(filters) - (cpu(baseline_filters) if baseline_filters else 0)
            for _ in range(rounds)]
    return statistics.median(runs) * 1000 / frames


def time_reelprep(binary, source, movie):
    if os.path.exists(movie):
        os.remove(movie)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([binary, "-q", "-y", source, movie], check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    args = parse_arguments()
    cache = cache_directory(args)
    small, large = make_inputs(cache)
    raw = ["-f", "rawvideo", "-pix_fmt", "yuv420p10le", "-s", "320x180", "-r", "15"] + \
        PQ_TAGS + ["-color_range", "tv", "-i", small]
    print(f"Colour filters on 320x180 10-bit pictures, CPU per picture ({args.rounds} runs):")
    for name, filters in ROUTES.items():
        ms = per_picture_ms(raw, filters, SMALL_FRAMES, args.rounds, "null")
        print(f"  {name:32s} {ms:7.3f} ms")
    matrix = ROUTES["matrix change (libswscale)"]
    tone_map = ROUTES["tone mapping (zscale, tonemap)"]
    down = "scale=w=320:h=180"
    print(f"Decoding {LARGE_FRAMES} 3840x2160 HDR10 pictures and filtering them, CPU per picture:")
    for name, chain in [("scaled down, matrix change", f"{down},{matrix}"),
                        ("scaled down, tone-mapped", f"{down},{tone_map}"),
                        ("tone-mapped, scaled down", f"{tone_map},{down}")]:
        ms = per_picture_ms(["-i", large], chain, LARGE_FRAMES, args.rounds)
        print(f"  {name:32s} {ms:7.1f} ms")

    binaries = [("reelprep", args.reelprep)]
    if args.baseline:
        binaries.append(("baseline", args.baseline))
    times = {name: [] for name, _ in binaries}
    for _ in range(args.rounds):
        for name, binary in binaries:
            times[name].append(time_reelprep(binary, large, os.path.join(cache, "hdr10.avi")))
    print(f"reelprep on the 10 s 4K HDR10 clip, median of {args.rounds} "
          f"(load average {os.getloadavg()[0]:.2f}):")
    for name, runs in times.items():
        print(f"  {name:10s} wall {statistics.median(w for w, _ in runs):6.2f} s, "
              f"CPU {statistics.median(c for _, c in runs):6.2f} s")


if __name__ == "__main__":
    main()
