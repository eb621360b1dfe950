"""Shared pieces of the whole-program benchmarks: the build's programs, servers on
loopback, an Xvfb display, the skin's button places, and clean-up of every process
started."""
import fcntl
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LOCK_DIR = "/tmp/fetchwick-e2e-locks"


class Bench:
    """One benchmark run: a fresh work folder, and everything started in it."""

    def __init__(self, build, name):
        self.build = os.path.abspath(build)
        self.bin = os.path.join(self.build, "bin")
        self.dir = os.path.join(self.build, "bench-e2e", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "www"))
        self.procs = []
        self.locks = []
        self.display = None

    # ---- processes
    def start(self, name, argv, env=None, cwd=None):
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        err = open(os.path.join(self.dir, name + ".err"), "wb")
        p = subprocess.Popen(argv, cwd=cwd or self.dir, stdout=out, stderr=err, env=env,
                             start_new_session=True)
        out.close()
        err.close()
        p.name = name
        self.procs.append(p)
        return p

    def output(self, name):
        try:
            with open(os.path.join(self.dir, name + ".out"), "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self, p):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=3)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()

    def close(self):
        for p in reversed(self.procs):
            self.stop(p)
        for fd in self.locks:
            os.close(fd)

    # ---- loopback addresses and locks shared with the e2e tests
    def hold_lock(self, name):
        os.makedirs(LOCK_DIR, mode=0o1777, exist_ok=True)
        fd = os.open(os.path.join(LOCK_DIR, name + ".lock"), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o666)
        fcntl.flock(fd, fcntl.LOCK_EX)
        self.locks.append(fd)

    def take_address(self):
        os.makedirs(LOCK_DIR, mode=0o1777, exist_ok=True)
        for x in range(200, 255):
            addr = "127.0.0.%d" % x
            fd = os.open(os.path.join(LOCK_DIR, addr + ".lock"), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o666)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((addr, 80))
            except OSError:
                os.close(fd)
                continue
            finally:
                s.close()
            self.locks.append(fd)
            return addr
        sys.exit("no free loopback address with port 80")

    # ---- servers
    def update_server(self, addr, offers):
        path = os.path.join(self.dir, "offers.tsv")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in offers))
        self.start("update-server", [os.path.join(self.bin, "fetchwick-server"), "--listen", addr + ":0",
                                     "--offers", path])
        m = wait(lambda: re.search(r"listening on [0-9.]+:(\d+)", self.output("update-server")), 5)
        if not m:
            sys.exit("fetchwick-server did not start")
        return int(m.group(1))

    def update_replies(self):
        return len(re.findall(r"reply=", self.output("update-server")))

    def web_server(self, addr, root, name="web", rate=0):
        log = os.path.join(self.dir, name + ".log")
        argv = [sys.executable, os.path.join(SOURCE, "tests", "e2e", "web_server.py"), "--bind", addr,
                "--port", "80", "--root", root, "--log", log]
        if rate:
            argv += ["--rate", str(rate)]
        self.start(name, argv)
        if not wait(lambda: "listening on" in self.output(name), 5):
            sys.exit("the web server did not start on %s:80" % addr)
        return log

    # ---- the display
    def xvfb(self):
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                              "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        os.close(w)
        p.name = "Xvfb"
        self.procs.append(p)
        number = b""
        deadline = time.time() + 10
        while time.time() < deadline and not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            sys.exit("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        return self.display

    def x_env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def window(self, title):
        """(x, y, width, height) of the window with this title, or None."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.x_env(), capture_output=True,
                              text=True).stdout
        for line in tree.splitlines():
            m = re.search(r'^\s*(0x[0-9a-f]+) "%s": .* (\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+)\s*$' %
                          re.escape(title), line)
            if m and int(m.group(2)) > 1:
                return int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3))
        return None

    def picture(self, set_name, index):
        """(width, height, origin x, origin y) of a picture of the built default skin."""
        info = subprocess.run([os.path.join(self.bin, "zqpic"), "info", os.path.join(self.build, "updpics", set_name)],
                              capture_output=True, text=True).stdout
        for line in info.splitlines():
            words = line.split()
            if words and words[0] == str(index):
                w, h = words[2].split("x")
                ox, oy = words[3].split(",")
                return int(w), int(h), int(ox), int(oy)
        sys.exit("no picture %d in %s" % (index, set_name))

    def button_centre(self, key, set_name):
        with open(os.path.join(self.build, "updpics", "fetchwick.ini"), newline="") as f:
            for line in f.read().split("\r\n"):
                cells = line.split("\t")
                if cells[0] == key:
                    w, h, ox, oy = self.picture(set_name, int(cells[1]))
                    return int(cells[2]) + ox + w // 2, int(cells[3]) + oy + h // 2
        sys.exit("no %s in the skin" % key)

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.05", "click", "1"], env=self.x_env(),
                       check=False)


def wait(predicate, seconds, step=0.005):
    deadline = time.time() + seconds
    while True:
        v = predicate()
        if v or time.time() >= deadline:
            return v
        time.sleep(step)


def write_settings(folder, http, port, server, ver, exec_name):
    with open(os.path.join(folder, "korva_update.ini"), "w", newline="") as f:
        f.write("http=%s\r\nport=%d\r\nserver=%s\r\nname=korva\r\nver=%s\r\nexec=%s\r\n" %
                (http, port, server, ver, exec_name))


def summary(values):
    v = sorted(values)
    p90 = v[min(len(v) - 1, int(round(0.9 * (len(v) - 1))))]
    return "median %.1f, p90 %.1f, min %.1f, max %.1f (n=%d)" % (statistics.median(v), p90, v[0], v[-1], len(v))
