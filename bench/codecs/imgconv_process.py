#!/usr/bin/env python3
"""Whole-process timing of the image tool beside the peers' command lines:
imgconv on a small JBIG2 page (the T.88 sample's first page, 64 x 56) beside
jbig2dec, and on a 64 x 64 JPEG (made from a photo of the shared data with
ImageMagick into build/bench-data/) beside djpeg. Each program writes its
plainest output (PAM, PBM, PPM) into a scratch folder. The runs of a pair
alternate so that the machine's load falls on both alike; the medians of wall
time and of CPU time (user and system, from the child's resource usage) are
reported with imgconv's ratio to the peer. A third row times imgconv ending
at its usage check, before the imaging core starts: the cost of starting the
process and loading its libraries alone. Run by hand on a quiet machine,
after a release build; needs jbig2dec, libjpeg-turbo-progs and ImageMagick.

usage: imgconv_process.py [--build DIR] [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_once(argv, status=0):
    """Wall and CPU seconds of one run of argv; a run ending with another exit
    status than `status` ends the script."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                            (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, exit_status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(exit_status) != status:
        sys.exit("failed: " + " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime


def compare(name, ours, peer, runs, our_status=0):
    statuses = {"ours": our_status, "peer": 0}
    for key, argv in (("ours", ours), ("peer", peer)):  # warm the page cache, check both
        for _ in range(3):
            run_once(argv, statuses[key])
    times = {"ours": ([], []), "peer": ([], [])}
    for _ in range(runs):
        for key, argv in (("ours", ours), ("peer", peer)):
            wall, cpu = run_once(argv, statuses[key])
            times[key][0].append(wall)
            times[key][1].append(cpu)
    ms = lambda values: statistics.median(values) * 1000
    ow, oc = ms(times["ours"][0]), ms(times["ours"][1])
    pw, pc = ms(times["peer"][0]), ms(times["peer"][1])
    print(f"{name:<22} {ow:8.2f} {pw:8.2f} {ow / pw:6.2f}x   {oc:8.2f} {pc:8.2f} {oc / pc:6.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=300)
    args = parser.parse_args()
    data = os.environ.get("ZR_TEST_DATA_DIR", os.path.join(ROOT, "..", "shared", "data"))
    tool = os.path.join(args.build, "tools", "imgconv", "imgconv")
    for needed, package in (("jbig2dec", "jbig2dec"), ("djpeg", "libjpeg-turbo-progs"),
                            ("convert", "imagemagick")):
        if not shutil.which(needed):
            sys.exit(f"{needed} is missing (package {package})")
    if not os.access(tool, os.X_OK):
        sys.exit(f"no {tool}: build the release tree first")

    page = os.path.join(data, "jbig2", "t88", "sampledata_page1.jb2")
    inputs = os.path.join(ROOT, "build", "bench-data")
    os.makedirs(inputs, exist_ok=True)
    jpeg = os.path.join(inputs, "chelsea_64.jpg")
    if not os.path.exists(jpeg):
        subprocess.run(["convert", os.path.join(data, "photos", "chelsea.png"), "-resize",
                        "64x64!", "-quality", "90", jpeg], check=True)

    with tempfile.TemporaryDirectory() as out:
        print(f"median of {args.runs} runs each, milliseconds")
        print(f"{'input':<22} {'imgconv':>8} {'peer':>8} {'ratio':>7}   "
              f"{'cpu ours':>8} {'peer':>8} {'ratio':>7}")
        compare("JBIG2 64x56 / jbig2dec",
                [tool, page, os.path.join(out, "a.pam")],
                ["jbig2dec", "-q", "-t", "pbm", "-o", os.path.join(out, "b.pbm"), page], args.runs)
        compare("JPEG 64x64 / djpeg",
                [tool, jpeg, os.path.join(out, "c.pam")],
                ["djpeg", "-outfile", os.path.join(out, "d.ppm"), jpeg], args.runs)
        compare("start only / djpeg", [tool, jpeg, os.path.join(out, "e.none")],
                ["djpeg", "-outfile", os.path.join(out, "d.ppm"), jpeg], args.runs, our_status=2)


if __name__ == "__main__":
    main()
