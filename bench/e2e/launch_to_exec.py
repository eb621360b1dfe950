#!/usr/bin/env python3
"""Time from launching fetchwick to the start of its "exec" program on the no-offer
path, with local servers: the web settings come from the build's web settings host
(localhost:80, a web server started here), the update server (fetchwick-server on
loopback) answers "no offer", and fetchwick starts "exec" with its command line.

Goal: 150 ms or less. The reference, measured in the same run, is starting the same
"exec" program directly (the cost of starting any program here).

    bench/e2e/launch_to_exec.py [--build build] [--runs 20] [--mode both|none|xvfb]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import Bench, summary, wait, write_settings  # noqa: E402

GOAL_MS = 150.0


def web_request_after(web_log, t0):
    """Time (ns) of the first web settings request logged after t0, or None."""
    if not web_log or not os.path.exists(web_log):
        return None
    for line in open(web_log):
        words = line.split()
        if len(words) >= 3 and words[1] == "GET" and int(words[0]) >= t0:
            return int(words[0])
    return None


def time_start(bench, argv, env, runs, web_log=None, split=None):
    """Milliseconds from spawning argv in the work folder to the stamp it writes. With
    web_log, split receives (launch -> web settings request, request -> stamp) pairs."""
    stamp = os.path.join(bench.dir, "stamp.txt")
    times = []
    for _ in range(runs):
        if os.path.exists(stamp):
            os.unlink(stamp)
        t0 = time.time_ns()
        p = subprocess.Popen(argv, cwd=bench.dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait(lambda: os.path.exists(stamp), 20, 0.0005):
            p.kill()
            sys.exit("%s did not start its program" % argv[0])
        with open(stamp) as f:
            t_exec = int(f.read())
        times.append((t_exec - t0) / 1e6)
        p.wait(timeout=20)
        t_web = web_request_after(web_log, t0)
        if split is not None and t_web:
            split.append(((t_web - t0) / 1e6, (t_exec - t_web) / 1e6))
    return times


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--mode", choices=("both", "none", "xvfb"), default="both")
    args = ap.parse_args()

    bench = Bench(args.build, "launch")
    try:
        for prog in ("fetchwick", "fetchwick-server", "e2e_stamp"):
            if not os.path.exists(os.path.join(bench.bin, prog)):
                sys.exit("%s is not built (cmake --build %s --target %s)" % (prog, args.build, prog))
        shutil.copy(os.path.join(bench.bin, "e2e_stamp"), os.path.join(bench.dir, "stamp"))
        shutil.copytree(os.path.join(bench.build, "updpics"), os.path.join(bench.dir, "updpics"))

        # The update server knows another product only: every request gets "no offer".
        port = bench.update_server("127.0.0.1", ["other-product\t9.0\t127.0.0.1/other.exe"])
        # The web settings host of the build is localhost; the e2e tests share it.
        bench.hold_lock("web-settings-host")
        with open(os.path.join(bench.dir, "www", "web.ini"), "w", newline="") as f:
            f.write("port=%d\r\nserver=127.0.0.1\r\n" % port)
        web_log = bench.web_server("127.0.0.1", os.path.join(bench.dir, "www"))
        write_settings(bench.dir, "web.ini", port, "127.0.0.1", "1.0", "stamp")

        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        reference = time_start(bench, [os.path.join(bench.dir, "stamp")], env, args.runs)
        print("reference: starting the exec program directly: %s ms" % summary(reference))

        fetchwick = [os.path.join(bench.bin, "fetchwick"), "--from-launcher"]
        results, splits = {}, {}
        if args.mode in ("both", "none"):
            splits["without a display"] = []
            results["without a display"] = time_start(bench, fetchwick, env, args.runs, web_log,
                                                      splits["without a display"])
        if args.mode in ("both", "xvfb"):
            bench.xvfb()
            label = "under Xvfb (window shown)"
            splits[label] = []
            results[label] = time_start(bench, fetchwick, bench.x_env(), args.runs, web_log, splits[label])
        fetched = sum(1 for line in open(web_log) if " GET //web.ini" in line)
        runs = args.runs * len(results)
        if fetched != runs:
            print("note: the web settings were fetched %d times in %d runs" % (fetched, runs))
        for label, times in results.items():
            print("fetchwick launch -> exec start, %s: %s ms (goal <= %.0f ms; median minus reference %.1f ms)" %
                  (label, summary(times), GOAL_MS, statistics.median(times) - statistics.median(reference)))
            if splits.get(label):
                print("    of which launch -> web settings request: median %.1f ms; request -> exec start "
                      "(web settings, update server, exec): median %.1f ms" %
                      (statistics.median(a for a, _ in splits[label]), statistics.median(b for _, b in splits[label])))
    finally:
        bench.close()


if __name__ == "__main__":
    main()
