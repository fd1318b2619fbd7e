#!/usr/bin/env python3
"""Measures reelprep's wall time against FFmpeg's decoding of the same input alone.

reelprep spends most of its time decoding the input, so FFmpeg decoding that input and
throwing the frames away (`ffmpeg -threads 2 -i INPUT -f null -`) is the yardstick: reelprep
should take at most 10 % longer than that on the same machine.

Makes three inputs once with FFmpeg (their names carry their settings and length, so changed
settings make new files):

  a. 1920x1080 at 30 frames a second, x264 "veryfast" with a fixed pattern of three B-frames
     (b-adapt=0) at about 6 Mbit/s, of testsrc2 with moving noise (many bits in every frame),
     AAC stereo at 48 kHz, in MP4;
  b. the same without the noise, at 1 Mbit/s;
  c. 320x180 at 30 frames a second, AV1 (SVT-AV1) with Opus sound in MKV; VP9 (libvpx) when
     FFmpeg has no SVT-AV1 encoder, which the output then says.

Then, for every input, after one warm-up round, it times N rounds in which FFmpeg's decoding
and reelprep (and an older reelprep given with --baseline) run once each, the order turning by
one each round. Each run's wall time (time.perf_counter around the child), its CPU time (user
and system, from the child's rusage through os.wait4) and its peak resident memory are kept.
reelprep's movies are removed before each run and written data synced, outside the timed span;
the input is read once before the first round so that the page cache is warm.

It prints, per input, the median, least and greatest wall times, the median CPU time and the
peak memory of each program, then reelprep / decoding as the ratio of the wall time medians and
as the median of the per-round ratios (a slow moment of the machine then touches both), with
the target beside it; also the number of usable CPUs, the load average at start and end and
FFmpeg's version line.

It is a measuring tool, not a test: it exits 0 once the figures are printed, whatever they are.
"""

import argparse
import datetime
import hashlib
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

# The cache, running a build step and reading the processor's name, as bench/run.py does them.
from run import add_reelprep_arguments, cache_directory, cpu_model, run_checked, warm


DEFAULT_SECONDS = 60
TARGET = 1.10  # reelprep / decoding, per round

# The decoding that reelprep is held against: two decoding threads, frames thrown away.
DECODE_THREADS = 2


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="timed rounds (default 5)")
    add_reelprep_arguments(parser)
    parser.add_argument("--inputs", default="a,b,c",
                        help="which inputs, comma-separated: a (1080p H.264 6 Mbit/s, noise), "
                        "b (1080p H.264 1 Mbit/s), c (320x180 AV1, or VP9); default a,b,c")
    parser.add_argument("--seconds", type=float, default=DEFAULT_SECONDS,
                        help=f"length of the inputs in seconds (default {DEFAULT_SECONDS}; "
                        "shorter ones for a quick try)")
    parser.add_argument("--extra-args", default="",
                        help="more arguments for reelprep (and the baseline), split like a shell "
                        "would; give them with '=' when they begin with '-', e.g. "
                        "--extra-args='--fit crop'")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    if args.seconds <= 0:
        parser.error("--seconds must be more than 0")
    args.inputs = [k.strip() for k in args.inputs.split(",") if k.strip()]
    unknown = [k for k in args.inputs if k not in ("a", "b", "c")]
    if unknown or not args.inputs:
        parser.error(f"--inputs takes a, b and c (comma-separated), not {args.inputs!r}")
    return args


def seconds_text(seconds):
    return f"{seconds:g}"


# ---------------------------------------------------------------------------------------------
# Inputs

H264_SOUND = ["-c:a", "aac", "-b:a", "128k"]
SINE = "sine=frequency=440:sample_rate=48000"


def h264_input(key, source, bitrate, bufsize, what):
    """A 1080p30 H.264/AAC movie in MP4 of the lavfi `source`."""
    return {
        "key": key,
        "what": what,
        "extension": "mp4",
        "format": "mp4",
        "sources": [source, SINE],
        "coding": ["-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-b:v", bitrate,
                   "-maxrate", bitrate, "-bufsize", bufsize, "-bf", "3",
                   # B-frames in a fixed pattern, as x264's slower presets choose them for most
                   # footage (veryfast's quick choice takes few for noise).
                   "-x264-params", "b-adapt=0", "-pix_fmt", "yuv420p"]
                  + H264_SOUND,
        "tag": f"h264-1920x1080-30fps-{bitrate}-bf3fixed-aac",
    }


def small_input(av1):
    """320x180 at 30 frames a second with Opus sound in MKV: AV1 when FFmpeg has SVT-AV1,
    otherwise VP9."""
    if av1:
        video = ["-c:v", "libsvtav1", "-preset", "10", "-b:v", "300k"]
        tag, what = "av1-svt-p10", "320x180 AV1 (SVT-AV1) 300 kbit/s, Opus, MKV"
    else:
        video = ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"]
        tag, what = "vp9-rt8", "320x180 VP9 (libvpx, no AV1 encoder here) 300 kbit/s, Opus, MKV"
    return {
        "key": "c",
        "what": what,
        "extension": "mkv",
        "format": "matroska",
        "sources": ["testsrc2=s=320x180:r=30", SINE],
        "coding": ["-ac", "2"] + video + ["-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "64k"],
        "tag": f"{tag}-320x180-30fps-300k-opus",
    }


def has_encoder(name):
    listing = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return any(line.split()[1:2] == [name] for line in listing.splitlines())


def input_settings(keys):
    """{key: settings} of the chosen inputs."""
    table = {}
    if "a" in keys:
        table["a"] = h264_input("a", "testsrc2=s=1920x1080:r=30,noise=alls=12:allf=t", "6M", "12M",
                                "1920x1080 H.264 (x264 veryfast, B-frames) 6 Mbit/s with noise, "
                                "AAC stereo, MP4")
    if "b" in keys:
        table["b"] = h264_input("b", "testsrc2=s=1920x1080:r=30", "1M", "12M",
                                "1920x1080 H.264 (x264 veryfast, B-frames) 1 Mbit/s, AAC stereo, MP4")
    if "c" in keys:
        table["c"] = small_input(av1=has_encoder("libsvtav1"))
    return table


def ffmpeg_arguments(settings, seconds):
    """FFmpeg's arguments for the input, without the output's name."""
    argv = []
    for source in settings["sources"]:
        argv += ["-f", "lavfi", "-i", source]
    return argv + ["-t", seconds_text(seconds)] + settings["coding"] + ["-f", settings["format"]]


def make_input(cache, settings, seconds):
    """The input's path, made first when the cache lacks it. The name holds the settings in
    words and a digest of FFmpeg's arguments, so that any change of them makes a new file; FFmpeg
    writes to a temporary name that is renamed once complete."""
    argv = ffmpeg_arguments(settings, seconds)
    digest = hashlib.sha1("\0".join(argv).encode()).hexdigest()[:8]
    name = (f"prep-speed-{settings['key']}-{settings['tag']}-{seconds_text(seconds)}s-{digest}."
            f"{settings['extension']}")
    path = os.path.join(cache, name)
    if os.path.exists(path):
        return path
    print(f"making {name} ...", flush=True)
    part = path + ".part"
    try:
        run_checked(["ffmpeg", "-nostdin", "-v", "error", "-y"] + argv + [part],
                    f"FFmpeg making {name}")
        os.replace(part, path)
    finally:
        if os.path.exists(part):
            os.remove(part)
    return path


# ---------------------------------------------------------------------------------------------
# Timing

class Command:
    """A command line, the movie it writes (None for decoding) and its figures."""

    def __init__(self, label, argv, dest=None):
        self.label = label
        self.argv = argv
        self.dest = dest
        self.times = []
        self.cpu_times = []
        self.peaks = []  # KiB

    def clear(self):
        self.times, self.cpu_times, self.peaks = [], [], []


def movies_of(first):
    """reelprep's movies for the first one's name: it, then NAME-2.avi, NAME-3.avi, ... (the
    name must not end in a digit, or the parts would count on from that number instead)."""
    directory, base = os.path.split(first)
    stem, extension = os.path.splitext(base)
    pattern = re.compile(re.escape(stem) + r"-[0-9]+" + re.escape(extension) + "$")
    names = [first] if os.path.exists(first) else []
    names += [os.path.join(directory, n) for n in os.listdir(directory) if pattern.match(n)]
    return names


def remove_movies(command):
    if command.dest:
        for name in movies_of(command.dest):
            os.remove(name)


def timed_run(command, log):
    """One run: the movies of the run before removed and written data synced first, then the
    wall time around the child, and its CPU time and peak memory from its rusage."""
    remove_movies(command)
    os.sync()
    with open(log, "w") as err:
        start = time.perf_counter()
        child = subprocess.Popen(command.argv, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
    if child.returncode != 0:
        with open(log) as err:
            sys.stderr.write(err.read())
        sys.exit(f"{shlex.join(command.argv)} failed (exit status {child.returncode})")
    command.times.append(wall)
    command.cpu_times.append(usage.ru_utime + usage.ru_stime)
    command.peaks.append(usage.ru_maxrss)  # KiB on Linux


def measure(commands, rounds, log):
    """One warm-up round, then `rounds` rounds; each round runs every command once, the order
    turning by one each round."""
    for command in commands:
        timed_run(command, log)
        command.clear()
    for r in range(rounds):
        for i in range(len(commands)):
            timed_run(commands[(i + r) % len(commands)], log)


def print_table(title, commands):
    width = max([20] + [len(c.label) + 2 for c in commands])
    print(title)
    print(f"  {'':<{width}}{'wall median':>12}{'min':>10}{'max':>10}{'CPU median':>12}"
          f"{'peak RSS':>11}")
    for c in commands:
        print(f"  {c.label:<{width}}{statistics.median(c.times):>10.2f} s{min(c.times):>8.2f} s"
              f"{max(c.times):>8.2f} s{statistics.median(c.cpu_times):>10.2f} s"
              f"{max(c.peaks) / 1024:>8.1f} MB")


def print_ratio(a, b, target=None):
    """a / b: the ratio of the wall time medians, the median of the per-round ratios and the
    ratio of the CPU time medians."""
    wall = statistics.median(a.times) / statistics.median(b.times)
    per_round = statistics.median(x / y for x, y in zip(a.times, b.times))
    cpu = statistics.median(a.cpu_times) / statistics.median(b.cpu_times)
    print(f"  {a.label} / {b.label}: {wall:.2f} wall median, {per_round:.2f} per round (median)"
          + (f"  (target: at most {target:.2f})" if target else "")
          + f"; CPU {cpu:.2f}")


# ---------------------------------------------------------------------------------------------

def ffmpeg_version():
    line = run_checked(["ffmpeg", "-version"], "ffmpeg -version").splitlines()
    return line[0] if line else "unknown"


def program_version(binary):
    result = subprocess.run([binary, "--version"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    text = result.stdout.strip().splitlines()
    return text[0] if result.returncode == 0 and text else "version unknown"


def usable_cpus():
    try:
        return len(os.sched_getaffinity(0))  # what nproc prints
    except AttributeError:
        return os.cpu_count()


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    args = parse_arguments()
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg is needed (to make the inputs and to time its decoding)")
    reelprep = os.path.abspath(args.reelprep)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    for binary in filter(None, (reelprep, baseline)):
        if not os.access(binary, os.X_OK):
            sys.exit(f"{binary} is not an executable (build reelprep with "
                     "`cmake --build build --target reelprep`, or give --reelprep PATH)")
    extra = shlex.split(args.extra_args)
    cache = cache_directory(args)
    os.makedirs(cache, exist_ok=True)

    inputs = input_settings(args.inputs)
    paths = {key: make_input(cache, settings, args.seconds) for key, settings in inputs.items()}

    print(f"reelprep against FFmpeg's decoding, {datetime.date.today().isoformat()}, "
          f"nproc {usable_cpus()}, {cpu_model()}, {platform.system()} {platform.release()}")
    print(f"load average at start: {load_average()}")
    print(ffmpeg_version())
    print(f"reelprep: {reelprep} ({program_version(reelprep)})")
    if baseline:
        print(f"baseline: {baseline} ({program_version(baseline)})")
    print(f"decoding: ffmpeg -nostdin -v error -threads {DECODE_THREADS} -i INPUT -f null -")
    print(f"reelprep: reelprep -q -y INPUT OUT.avi{' ' + shlex.join(extra) if extra else ''}")
    print(f"{args.rounds} round{'' if args.rounds == 1 else 's'} after one warm-up round, "
          "commands alternating; warm page cache; movies removed and data synced before each run")
    if "c" in inputs and "VP9" in inputs["c"]["what"]:
        print("note: FFmpeg has no SVT-AV1 encoder here; input c is VP9 instead of AV1")
    print()

    log = os.path.join(cache, "prep-speed-stderr.txt")
    for key, settings in inputs.items():
        path = paths[key]
        warm(path)
        decode = Command("FFmpeg decoding", ["ffmpeg", "-nostdin", "-v", "error", "-threads",
                                             str(DECODE_THREADS), "-i", path, "-f", "null", "-"])
        commands = [decode,
                    Command("reelprep", [reelprep, "-q", "-y", path,
                                         os.path.join(cache, "out-prep-speed-new.avi")] + extra,
                            os.path.join(cache, "out-prep-speed-new.avi"))]
        if baseline:
            commands.append(Command("baseline", [baseline, "-q", "-y", path,
                                                 os.path.join(cache, "out-prep-speed-old.avi")]
                                    + extra, os.path.join(cache, "out-prep-speed-old.avi")))
        measure(commands, args.rounds, log)
        print_table(f"{key}. {settings['what']}, {seconds_text(args.seconds)} s: "
                    f"{os.path.basename(path)} ({os.path.getsize(path) / 1e6:.1f} MB)", commands)
        print_ratio(commands[1], decode, TARGET)
        if baseline:
            print_ratio(commands[2], decode)
            print_ratio(commands[1], commands[2])
        print()
        for command in commands:
            remove_movies(command)

    if os.path.exists(log):
        os.remove(log)
    print(f"load average at end: {load_average()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
