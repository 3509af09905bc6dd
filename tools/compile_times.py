#!/usr/bin/env python3
"""Compile times of a build folder, from its .ninja_log.

    tools/compile_times.py BUILD_DIR [N]

Prints the number of objects (and precompiled headers) compiled, their
summed compile time and the N slowest (default 10). Links are left out. For a
figure, build each tree clean (`ninja -j <cores>`) one after the other on a
quiet machine and compare the sums and the slowest units.
"""
import sys


def main():
    build = sys.argv[1]
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    times = {}
    with open(build + "/.ninja_log") as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, _ = line.rstrip("\n").split("\t")
            if output.endswith((".o", ".gch")):
                times[output] = (int(end) - int(start)) / 1000.0  # the last build's entry wins
    print("objects %d, summed %.0f s" % (len(times), sum(times.values())))
    for output, seconds in sorted(times.items(), key=lambda kv: -kv[1])[:top]:
        print("%6.1f s  %s" % (seconds, output))


if __name__ == "__main__":
    main()
