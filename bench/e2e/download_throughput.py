#!/usr/bin/env python3
"""Download throughput of fetchwick through its progress window, beside curl.

A signed installer of 256 MiB is offered by fetchwick-server and served by a web
server on a loopback address of its own. fetchwick runs under Xvfb; the benchmark
clicks Download and times the download from the moment the web server receives the
request until "update.exe" holds every byte (the progress window is shown throughout).
curl fetches the same file from the same server in the same run, as the reference.

Goal: 125 MB/s or more (MB = 10^6 bytes). The figure reported beside it is the ratio to
curl. The time from the last byte to the start of the verified installer (the signature
check and the private copy) is reported too.

    bench/e2e/download_throughput.py [--build build] [--runs 3] [--mib 256]

It uses fetchwick-e2e (which trusts the test key the build generates) when built, so
that the installer is checked and started as in a real update.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import Bench, wait, write_settings  # noqa: E402

GOAL_MB_S = 125.0


def make_installer(path, size, marker):
    script = ("#!/bin/sh\n# Benchmark installer: notes that it ran; the rest is padding.\n"
              "date +%%s%%N > '%s'\nexit 0\n# padding\n" % marker).encode()
    with open(path, "wb") as f:
        f.write(script)
        left = size - len(script) - 1
        block = b"#" * (1 << 20)
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
        f.write(b"\n")


def request_time_ns(log, path, after_ns):
    for line in open(log):
        words = line.split()
        if len(words) >= 3 and words[1] == "GET" and words[2] == path and int(words[0]) > after_ns:
            return int(words[0])
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--mib", type=int, default=256)
    args = ap.parse_args()

    bench = Bench(args.build, "download")
    try:
        program = "fetchwick-e2e" if os.path.exists(os.path.join(bench.bin, "fetchwick-e2e")) else "fetchwick"
        key = os.path.join(bench.build, "tests", "e2e", "keys", "e2e.key")
        for prog in (program, "fetchwick-server", "zqsign", "zqpic"):
            if not os.path.exists(os.path.join(bench.bin, prog)):
                sys.exit("%s is not built" % prog)
        addr = bench.take_address()
        www = os.path.join(bench.dir, "www")
        installer = os.path.join(www, "update.exe")
        marker = os.path.join(bench.dir, "installer-ran")
        make_installer(installer, args.mib << 20, marker)
        signed = program == "fetchwick-e2e" and os.path.exists(key)
        if signed:
            subprocess.run([os.path.join(bench.bin, "zqsign"), "sign", key, installer], check=True,
                           stdout=subprocess.DEVNULL)
        size = os.path.getsize(installer)
        os.symlink(os.path.join(bench.build, "updpics"), os.path.join(bench.dir, "updpics"))
        port = bench.update_server(addr, ["korva\t2.0\t%s/update.exe" % addr])
        write_settings(bench.dir, "web-bench.ini", port, addr, "1.0", "true")
        web_log = bench.web_server(addr, www)

        # The reference: curl, same server, same file, written to disk like update.exe.
        curl_rates = []
        for _ in range(args.runs):
            out = subprocess.run(["curl", "-s", "-o", os.path.join(bench.dir, "curl.bin"), "-w",
                                  "%{size_download} %{time_total}", "http://%s/update.exe" % addr],
                                 capture_output=True, text=True, check=True).stdout.split()
            if int(out[0]) != size:
                sys.exit("curl fetched %s of %d bytes" % (out[0], size))
            curl_rates.append(size / float(out[1]) / 1e6)
            os.unlink(os.path.join(bench.dir, "curl.bin"))

        bench.xvfb()
        down_x, down_y = bench.button_centre("ChooseBtnDownLoad", "choose")
        rates, checks = [], []
        for i in range(args.runs):
            for f in ("update.exe", "installer-ran"):
                if os.path.exists(os.path.join(bench.dir, f)):
                    os.unlink(os.path.join(bench.dir, f))
            replies = bench.update_replies()
            started = time.time_ns()
            p = bench.start("fetchwick-%d" % i, [os.path.join(bench.bin, program)], env=bench.x_env())
            if not wait(lambda: bench.update_replies() > replies, 15):
                sys.exit("fetchwick did not ask the update server")
            time.sleep(0.4)
            got = None
            for _ in range(3):
                win = bench.window("fetchwick")
                if not win:
                    sys.exit("no fetchwick window")
                bench.click(win[0] + down_x, win[1] + down_y)
                got = wait(lambda: request_time_ns(web_log, "/update.exe", started), 3)
                if got:
                    break
            if not got:
                sys.exit("the download did not start")
            full = lambda: os.path.exists(os.path.join(bench.dir, "update.exe")) and \
                os.path.getsize(os.path.join(bench.dir, "update.exe")) >= size
            if not wait(full, 600, 0.001):
                sys.exit("the download did not complete")
            done = time.time_ns()
            rates.append(size / ((done - got) / 1e9) / 1e6)
            if signed and wait(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0, 60):
                with open(marker) as f:
                    checks.append((int(f.read()) - done) / 1e6)
            elif not signed:
                # Unsigned: the retry box follows; Escape answers Cancel.
                subprocess.run(["xdotool", "sleep", "1", "key", "Escape"], env=bench.x_env())
            p.wait(timeout=60)

        fw = statistics.median(rates)
        curl = statistics.median(curl_rates)
        print("installer: %d bytes (%d MiB), %s" % (size, args.mib, "signed" if signed else "unsigned"))
        print("curl (reference):           %s MB/s, median %.1f MB/s" %
              (", ".join("%.1f" % r for r in curl_rates), curl))
        print("fetchwick, progress window: %s MB/s, median %.1f MB/s (goal >= %.0f MB/s)" %
              (", ".join("%.1f" % r for r in rates), fw, GOAL_MB_S))
        print("ratio fetchwick / curl: %.2f" % (fw / curl))
        if checks:
            print("last byte -> installer started (signature check, private copy, start): median %.0f ms" %
                  statistics.median(checks))
    finally:
        bench.close()


if __name__ == "__main__":
    main()
