#!/usr/bin/env python3
"""A mutation run of reelprep: small clips made by FFmpeg in the formats people have, damaged at
random (bytes flipped, runs of 0x00 or 0xFF, cuts, 32-bit words set to extremes, most of them next
to a container's own tags), each given to reelprep under a time limit. Prints what ended how, and
every run that crashed, hung, took too much memory, reported a sanitizer finding, ended with an
unexpected status, or left a file behind that is not a movie.

    scripts/mutation-run.py REELPREP [--runs N] [--seed S] [--keep DIR]

Use a build with AddressSanitizer and UndefinedBehaviorSanitizer (-DREELFIX_SANITIZE=ON) to
catch memory errors; the script's own limits (30 s, 2 GiB resident) catch hangs and runaway
allocations either way. Needs ffmpeg and ffprobe.
"""
import argparse
import collections
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SEEDS = {
    "clip.mp4": "-c:v libx264 -preset ultrafast -c:a aac",
    "clip.mkv": "-c:v libx264 -preset ultrafast -c:a libopus",
    "clip.webm": "-c:v libvpx -deadline realtime -c:a libvorbis",
    "clip.ts": "-c:v mpeg2video -c:a mp2",
    "clip.flv": "-c:v libx264 -preset ultrafast -c:a aac",
    "clip.avi": "-c:v mpeg4 -c:a libmp3lame",
    "clip.mov": "-c:v mjpeg -c:a pcm_s16le",
    "hevc.mp4": "-c:v libx265 -preset ultrafast -x265-params log-level=none -c:a aac",
}
TAGS = [b"moov", b"trak", b"stsz", b"stco", b"stts", b"stsc", b"stsd", b"mdat", b"avcC",
        b"hvcC", b"esds", b"LIST", b"strh", b"strf", b"movi", b"idx1", b"\x1aE\xdf\xa3",
        b"\x18S\x80g", b"\x16T\xaek", b"\x1fC\xb6u", b"\xa3", b"FLV", b"G@", b"\x00\x00\x01"]
EXTREMES = [0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 1]
LIMIT_SECONDS = 30
LIMIT_RESIDENT_KB = 2 << 20


def make_seeds(folder):
    seeds = {}
    for name, codecs in SEEDS.items():
        path = os.path.join(folder, name)
        subprocess.run(
            f"ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -f lavfi "
            f"-i sine=f=440:r=44100 -t 4 {codecs} -pix_fmt yuv420p '{path}'",
            shell=True, check=True)
        with open(path, "rb") as f:
            seeds[name] = f.read()
    return seeds


def near_tag(data, rng):
    tag = rng.choice(TAGS)
    places = []
    at = data.find(tag)
    while at >= 0 and len(places) < 64:
        places.append(at)
        at = data.find(tag, at + 1)
    if not places:
        return rng.randrange(len(data))
    return max(0, min(len(data) - 4, rng.choice(places) + rng.choice([-4, 4, 8, 12, 16])))


def mutate(data, rng):
    data = bytearray(data)
    kind = rng.choice(["flip", "run", "cut", "word", "word", "word"])
    if kind == "flip":
        for _ in range(rng.randint(1, 16)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif kind == "run":
        at = rng.randrange(len(data))
        n = rng.choice([4, 16, 188, 1024, 16384])
        data[at:at + n] = bytes([rng.choice([0, 0xFF])]) * len(data[at:at + n])
    elif kind == "cut":
        data = data[:rng.randrange(1, len(data))]
    else:
        at = near_tag(data, rng)
        data[at:at + 4] = struct.pack(rng.choice([">I", "<I"]), rng.choice(EXTREMES))
    return kind, bytes(data)


def run_one(reelprep, path, out, folder):
    started = time.monotonic()
    peak_file = os.path.join(folder, "peak")
    process = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", peak_file, reelprep,
                                "-y", "-q", path, out], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=LIMIT_SECONDS)
        hung = False
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        stdout, stderr = process.communicate()
        hung = True
    try:
        with open(peak_file) as f:
            peak_kb = int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        peak_kb = 0
    return (process.returncode, hung, time.monotonic() - started, peak_kb,
            stdout.decode(errors="replace"), stderr.decode(errors="replace"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reelprep")
    parser.add_argument("--runs", type=int, default=500)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", help="copy the inputs of findings here")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="reelprep-mutation-")
    try:
        seeds = make_seeds(folder)
        endings = collections.Counter()
        findings = []
        slowest = 0.0
        largest = 0
        for i in range(args.runs):
            name = rng.choice(sorted(seeds))
            kind, data = mutate(seeds[name], rng)
            path = os.path.join(folder, f"in-{name}")
            out = os.path.join(folder, "out", "CLIP0001.AVI")
            shutil.rmtree(os.path.join(folder, "out"), ignore_errors=True)
            os.makedirs(os.path.dirname(out))
            with open(path, "wb") as f:
                f.write(data)
            status, hung, seconds, peak_kb, stdout, stderr = run_one(args.reelprep, path, out, folder)
            largest = max(largest, peak_kb)
            slowest = max(slowest, seconds)
            endings[("hung" if hung else f"status {status}")] += 1
            left = sorted(os.listdir(os.path.dirname(out)))
            problem = None
            if hung:
                problem = f"no end within {LIMIT_SECONDS} s"
            elif peak_kb > LIMIT_RESIDENT_KB:
                problem = f"{peak_kb // 1024} MiB resident"
            elif status < 0:
                problem = f"signal {-status}"
            elif "Sanitizer" in stderr or "runtime error:" in stderr:
                problem = "sanitizer report"
            elif status not in (0, 3):
                problem = f"status {status}"
            elif any(".tmp" in n for n in left):
                problem = "a temporary file left"
            elif status != 0 and left:
                problem = "a movie left by a failed run"
            if problem:
                findings.append((i, name, kind, problem, stderr.strip().splitlines()[-3:]))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    shutil.copy(path, os.path.join(args.keep, f"{i}-{name}"))
        print(f"{args.runs} mutated inputs from {len(seeds)} seeds (seed {args.seed})")
        for ending, count in sorted(endings.items()):
            print(f"  {ending}: {count}")
        print(f"  slowest run {slowest:.1f} s; largest resident size {largest / 1024:.0f} MiB")
        print(f"findings: {len(findings)}")
        for i, name, kind, problem, lines in findings:
            print(f"  #{i} {name} ({kind}): {problem}")
            for line in lines:
                print(f"      {line[:200]}")
        return 1 if findings else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
