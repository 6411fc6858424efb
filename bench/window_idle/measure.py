#!/usr/bin/env python3
"""The window at rest, beside a reference scene, in one run (started by bench/window_idle.sh,
inside a network namespace of its own).

Under one Xvfb: the demo service and the real client, signed in and disconnected. Measures the
client on Home at rest, on every page, unmapped and covered, its memory before and after every
page was opened, and profiles Home at rest with perf; then, with the stand-in helper, connects
from the button and measures and profiles Home connected; then the reference scene
(reference.qml with Qt's qml runner) at the window's size while the client is stopped. Prints one
table of the figures beside the goals.
"""
import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import struct
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CLK_TCK = os.sysconf("SC_CLK_TCK")
FRAME_RE = re.compile(r"frame rendered", re.IGNORECASE)
TIMES_RE = re.compile(r"render=(\d+), swap=(\d+)")
RENDERER_RE = re.compile(r"RENDERER: (.*?) VERSION")
LOOP_RE = re.compile(r"qt\.scenegraph\.general: (\w+) render loop|with '(\w+)' renderloop")

# Sidebar rows on Linux (the apps row is hidden): 150 x 58 at x 10, y 108 + 66 * slot.
NAV = {"Home": 0, "Subscription": 1, "Support": 2, "Settings": 3, "Logs": 4}
# Renderer libraries whose mapped memory is the renderer's own share of the client's RSS.
RENDERER_LIBS = re.compile(r"(libLLVM|_dri\.so|libgallium|libGLX|libGL\.|libEGL|libglapi|libgbm|libdrm|libvulkan)")


class Proc:
    """A child process whose standard error is read by a thread that timestamps frame lines."""

    def __init__(self, name, argv, env, log_path, stdout=subprocess.DEVNULL):
        self.name = name
        self.frames = []
        self.frame_times = []  # (render ms, swap ms) of each frame line that has them
        self.frame_stamps = []  # when each of frame_times came
        self.renderer = None
        self.loop = None
        self.log = open(log_path, "w")
        self.p = subprocess.Popen(argv, env=env, stdout=stdout, stderr=subprocess.PIPE, text=True,
                                  errors="replace", bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.p.stderr:
            now = time.monotonic()
            self.log.write(line)
            if FRAME_RE.search(line):
                self.frames.append(now)
                m = TIMES_RE.search(line)
                if m:
                    self.frame_times.append((int(m.group(1)), int(m.group(2))))
                    self.frame_stamps.append(now)
            elif self.renderer is None and (m := RENDERER_RE.search(line)):
                self.renderer = m.group(1)
            if self.loop is None and (m := LOOP_RE.search(line)):
                self.loop = m.group(1) or m.group(2)
        self.log.flush()

    @property
    def pid(self):
        return self.p.pid

    def alive(self):
        return self.p.poll() is None

    def frames_between(self, t0, t1):
        return sum(1 for t in self.frames if t0 <= t < t1)

    def stop(self, sig=signal.SIGTERM, wait=5):
        if self.p.poll() is None:
            self.p.send_signal(sig)
            try:
                self.p.wait(timeout=wait)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.reader.join(timeout=2)
        self.log.close()


def ticks(path):
    with open(path) as f:
        s = f.read()
    # The name may hold spaces and parentheses: fields follow the last ')'.
    rest = s[s.rindex(")") + 2:].split()
    return int(rest[11]) + int(rest[12])  # utime, stime


def thread_ticks(pid):
    out = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        tid = int(os.path.basename(task))
        try:
            with open(f"{task}/comm") as f:
                comm = f.read().strip()
            out[tid] = (comm, ticks(f"{task}/stat"))
        except (OSError, ValueError):
            pass  # the thread ended between the listing and the read
    return out


def measure(proc, seconds):
    """CPU of the process and of its threads (percent of one core) and frames over `seconds`."""
    t0 = time.monotonic()
    p0 = ticks(f"/proc/{proc.pid}/stat")
    th0 = thread_ticks(proc.pid)
    time.sleep(seconds)
    t1 = time.monotonic()
    p1 = ticks(f"/proc/{proc.pid}/stat")
    th1 = thread_ticks(proc.pid)
    wall = t1 - t0
    pct = lambda d: 100.0 * d / CLK_TCK / wall
    groups = {}
    gui = 0.0
    for tid, (comm, t) in th1.items():
        d = t - th0.get(tid, (comm, 0))[1]
        if tid == proc.pid:
            gui = pct(d)
            comm = "GUI thread"
        # llvmpipe-0 .. llvmpipe-14 are one pool; the numbered name says nothing more.
        key = re.sub(r"-\d+$", "-*", comm) if re.match(r"llvmpipe-\d+$", comm) else comm
        n, total = groups.get(key, (0, 0.0))
        groups[key] = (n + 1, total + pct(d))
    frames = proc.frames_between(t0, t1)
    return {"cpu": pct(p1 - p0), "gui": gui, "frames": frames, "fps": frames / wall,
            "threads": sorted(groups.items(), key=lambda kv: -kv[1][1]), "t0": t0, "t1": t1}


def rss(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k = line.split(":")[0]
            if k in ("VmRSS", "RssAnon", "RssFile"):
                out[k] = int(line.split()[1]) / 1024.0
    renderer = 0
    current = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    current = fields[5] if len(fields) > 5 else ""
                elif fields and fields[0] == "Rss:" and current and RENDERER_LIBS.search(current):
                    renderer += int(fields[1])
    except OSError:
        pass
    out["renderer"] = renderer / 1024.0
    return out


def journal_lines(path):
    try:
        with open(path) as f:
            return f.readlines()
    except OSError:
        return []


def wait_for(pred, timeout, what, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    raise RuntimeError(f"timed out waiting for {what}")


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {r.stderr.strip()}")
    return r.stdout.strip()


def visible_window(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if ids else None


def geometry(wid):
    out = xdotool("getwindowgeometry", "--shell", wid)
    g = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(g["WIDTH"]), int(g["HEIGHT"])


def click(wid, x, y):
    # The pointer leaves afterwards, so no hover state keeps a frame going.
    xdotool("mousemove", "--window", wid, int(x), int(y), "click", "1", "mousemove", "0", "0")


def nav_click(wid, page):
    click(wid, 85, 108 + 66 * NAV[page] + 29)


def page_rest(proc, page, do_click, shot=None):
    """Opens a page, waits 1 s for its entry to finish, then counts frames over the next 2 s; the
    time of the last frame after the click tells when it came to rest, if it did."""
    t_click = time.monotonic()
    do_click()
    time.sleep(1.0)
    if shot:
        shot(page)
    t0 = time.monotonic()
    time.sleep(2.0)
    t1 = time.monotonic()
    after = [t for t in proc.frames if t_click <= t < t1]
    return {"page": page, "frames_2s": proc.frames_between(t0, t1),
            "last_frame_ms": (after[-1] - t_click) * 1000 if after else None, "switch_frames": len(after)}


def screen_png(fbdir, out):
    """The screen of Xvfb's frame-buffer file (XWD) as a PNG, to check where the clicks landed."""
    with open(os.path.join(fbdir, "Xvfb_screen0"), "rb") as f:
        data = f.read()
    h = struct.unpack(">25I", data[:100])
    header, width, height, byte_order, bpp, stride, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
    if bpp != 32:
        return
    start = header + 12 * ncolors
    rows = []
    for y in range(height):
        line = data[start + y * stride:start + y * stride + 4 * width]
        if byte_order == 0:  # least significant byte first: B G R X
            line = bytes(b for i in range(0, len(line), 4) for b in (line[i + 2], line[i + 1], line[i]))
        else:
            line = bytes(b for i in range(0, len(line), 4) for b in line[i + 1:i + 4])
        rows.append(b"\0" + line)
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def fmt_threads(threads, n=4):
    return ", ".join(f"{name}{' x' + str(cnt) if cnt > 1 else ''} {p:.0f}%" for name, (cnt, p) in threads[:n])


def perf_record(pid, seconds, work):
    data = os.path.join(work, "perf.data")
    # cpu-clock: a virtual machine often has no hardware cycle counter.
    rec = subprocess.run(["perf", "record", "-e", "cpu-clock", "-F", "499", "-g", "-p", str(pid), "-o", data,
                          "--", "sleep", str(seconds)], capture_output=True, text=True)
    if rec.returncode != 0 or not os.path.exists(data):
        raise RuntimeError(f"perf record failed: {rec.stderr.strip()[-300:]}")
    return data


def perf_table(data, sort, limit="0.3"):
    """(percent, the sort keys' columns) of each line of a flat perf report."""
    r = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", sort, "-g", "none",
                        "--percent-limit", limit], capture_output=True, text=True)
    out = []
    for line in r.stdout.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(.*)$", line)
        if m:
            out.append((float(m.group(1)), m.group(2).split()))
    return out


def perf_summary(data, work):
    """Self time by thread (the rasteriser pool as one), by library, and the named user-space
    functions (the rasteriser's own code is JIT output without names, Mesa's library is stripped)."""
    threads = {}
    for pct, cols in perf_table(data, "comm", "0"):
        name = re.sub(r"-\d+$", "-*", cols[0]) if re.match(r"llvmpipe-\d+$", cols[0]) else " ".join(cols)
        threads[name] = threads.get(name, 0.0) + pct
    dsos = [(pct, " ".join(cols)) for pct, cols in perf_table(data, "dso")]
    named = []
    for pct, cols in perf_table(data, "comm,dso,sym", "0.05"):
        # comm, dso, "[.]" or "[k]", symbol
        # The kernel's share (mostly the rasteriser threads waking each other) is in the library line.
        if len(cols) >= 4 and not cols[1].startswith(("[JIT]", "[kernel")) and not cols[3].startswith("0x"):
            named.append((pct, cols[0], cols[1], " ".join(cols[3:])))
    full = os.path.join(work, "perf-callers.txt")
    with open(full, "w") as f:
        subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "comm,dso,sym",
                        "-g", "caller,0.5,callee", "--percent-limit", "1"], stdout=f, stderr=subprocess.DEVNULL)
    return sorted(threads.items(), key=lambda kv: -kv[1]), dsos, named, full


def print_profile(name, profile, times, args):
    if profile is not None:
        threads, dsos, named, full = profile
        print(f"\nprofile of {name}: {args.seconds:g} s of perf (cpu-clock, 499 Hz), self time in % of samples")
        print("  threads:   " + ", ".join(f"{n} {p:.1f}" for n, p in threads[:6]))
        print("  libraries: " + ", ".join(f"{d} {p:.1f}" for p, d in dsos[:8]))
        print("  named functions (thread, library, function):")
        for pct, comm, dso, sym in named[:20]:
            print(f"    {pct:5.2f}  {comm[:16]:<16} {dso[:24]:<24} {sym[:90]}")
        print(f"  with callers: {full}" + ("" if args.keep else " (kept with --keep)"))
    if times:
        n = len(times)
        where = "GUI thread" if args.software else "render thread; llvmpipe rasterises at the swap"
        print(f"per frame on {name} ({where}): render {sum(t[0] for t in times) / n:.1f} ms, "
              f"swap {sum(t[1] for t in times) / n:.1f} ms on average over {n} frames")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--seconds", type=float, default=10.0)
    backend = ap.add_mutually_exclusive_group()
    backend.add_argument("--software", action="store_true",
                         help="Qt Quick's software scene graph, through QT_QUICK_BACKEND")
    backend.add_argument("--opengl", action="store_true",
                         help="OpenGL (Mesa's llvmpipe) through QSG_RHI_BACKEND, which the client "
                              "leaves to the user; without either the client chooses")
    ap.add_argument("--size", metavar="WxH", help="the window resized to this size once shown (default: its own)")
    ap.add_argument("--no-profile", action="store_true")
    ap.add_argument("--helper-stand-in", action="store_true",
                    help="/usr/bin/pkexec answers connected (window_idle.sh lays it over /usr/bin)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs, perf data)")
    ap.add_argument("--shots", metavar="DIR", help="a PNG of the screen after each page is opened")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                    help="an environment variable for the client and the reference scene (LP_NUM_THREADS=4, ...)")
    args = ap.parse_args()
    size = None
    if args.size:
        m = re.fullmatch(r"(\d+)x(\d+)", args.size)
        if not m:
            sys.exit(f"window_idle: --size wants WIDTHxHEIGHT, not {args.size!r}")
        size = (int(m.group(1)), int(m.group(2)))
    screen = f"{max(1280, size[0] + 40) if size else 1280}x{max(960, size[1] + 40) if size else 960}x24"
    build = os.path.abspath(args.build)
    client_bin = os.path.join(build, "src", "zarnik-vpn")
    service_bin = os.path.join(build, "tests", "support", "zarnik-fake-service")
    cover_bin = os.path.join(build, "tests", "soak", "zarnik-soak-x")
    qml_bin = next((p for p in ("/usr/lib/qt6/bin/qml", shutil.which("qml6") or "") if p and os.access(p, os.X_OK)), None)
    for f in (client_bin, service_bin):
        if not os.access(f, os.X_OK):
            sys.exit(f"window_idle: {f} is not built")
    for tool in ("Xvfb", "xdotool", "dbus-daemon"):
        if not shutil.which(tool):
            sys.exit(f"window_idle: {tool} is not installed (scripts/setup)")
    if qml_bin is None:
        sys.exit("window_idle: Qt's qml runner is not installed (package qml-qt6; scripts/setup)")
    if not args.no_profile and not shutil.which("perf"):
        sys.exit("window_idle: perf is not installed (package linux-perf; scripts/setup), or pass --no-profile")

    work = tempfile.mkdtemp(prefix="zarnik-window-idle-")
    procs = []  # stopped in reverse order

    def spawn(name, argv, env=None, **kw):
        p = Proc(name, argv, env if env is not None else dict(os.environ), os.path.join(work, name + ".err"), **kw)
        procs.append(p)
        return p

    try:
        # X server; its display number comes back on a descriptor.
        rfd, wfd = os.pipe()
        fbdir = os.path.join(work, "fb")
        os.mkdir(fbdir)
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-nolisten", "tcp", "-screen", "0", screen]
                                + (["-fbdir", fbdir] if args.shots else []),
                                pass_fds=(wfd,), stderr=open(os.path.join(work, "xvfb.err"), "w"))
        os.close(wfd)
        procs.append(xvfb)
        with os.fdopen(rfd) as f:
            display = f.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + display

        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               text=True, stderr=subprocess.DEVNULL)
        procs.append(bus)
        bus_address = bus.stdout.readline().strip()

        base_env = {
            "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "DISPLAY": os.environ["DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": bus_address, "QT_QPA_PLATFORM": "xcb",
            # Every frame's timings on standard error; the frame lines are counted. The software
            # scene graph reports frames only through the logging rule.
            "QSG_RENDER_TIMING": "1", "QSG_INFO": "1", "QT_FORCE_STDERR_LOGGING": "1",
            "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true",
        }
        if args.software:
            base_env["QT_QUICK_BACKEND"] = "software"
        if args.opengl:
            base_env["QSG_RHI_BACKEND"] = "opengl"
        for kv in args.env:
            name, sep, value = kv.partition("=")
            if not sep or not name:
                sys.exit(f"window_idle: --env wants NAME=VALUE, not {kv!r}")
            base_env[name] = value
        for d in ("home", "runtime", "data", "ref-runtime"):
            os.mkdir(os.path.join(work, d), 0o700)

        ref_env = dict(base_env, HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=os.path.join(work, "ref-runtime"))

        service = spawn("service", [service_bin, "--address", "127.0.0.1", "--port", "443", "--ca-out",
                                    os.path.join(work, "ca.pem"), "--ready", os.path.join(work, "ready")])
        wait_for(lambda: os.path.exists(os.path.join(work, "ready")) and os.path.getsize(os.path.join(work, "ready")) > 0,
                 30, "the demo service")
        bundle = os.path.join(work, "bundle.pem")
        with open(bundle, "w") as out:
            for src in ("/etc/ssl/certs/ca-certificates.crt", os.path.join(work, "ca.pem")):
                if os.path.exists(src):
                    with open(src) as f:
                        out.write(f.read())

        client_env = dict(base_env, HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=os.path.join(work, "runtime"),
                          XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "home", ".config"),
                          ZARNIK_API_BASE="https://127.0.0.1", ZARNIK_WEB_BASE="https://127.0.0.1",
                          ZARNIK_SUBSCRIPTION_HOSTS="127.0.0.1", ZARNIK_PAYMENT_HOSTS="127.0.0.1", SSL_CERT_FILE=bundle)
        client = spawn("client", [client_bin], client_env)
        wid = wait_for(lambda: visible_window(client.pid) if client.alive() else sys.exit("the client ended"),
                       60, "the client's window")
        if size:
            xdotool("windowsize", wid, *size)
            wait_for(lambda: geometry(wid) == size, 10, f"the window at {args.size}")
        width, height = geometry(wid)
        journal = os.path.join(work, "data", "zarnik-vpn", "Logs", "journal.jsonl")

        def signed_in():
            return any('"event":"profiles_fetch outcome=ok' in l for l in journal_lines(journal))
        wait_for(signed_in, 60, "the first account and profile fetch", step=0.2)
        time.sleep(3)  # the sign-in notice and the first layout
        shot = None
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            shot = lambda name: screen_png(fbdir, os.path.join(args.shots, re.sub(r"\W+", "-", name).strip("-") + ".png"))
            shot("Home")
        rss_start = rss(client.pid)
        # The client's own choice of scene graph, as its journal gives it.
        chosen = next((l for l in journal_lines(journal) if '"event":"window_scene_graph ' in l), "")
        args.software = args.software or "choice=software" in chosen

        # Home at rest.
        home = measure(client, args.seconds)

        # Every page, each measured at rest; then the Locations panel from Home's location card.
        # The panels open from a row in the middle of the content column; a click on the dimmed
        # backdrop beside the panel closes them. --shots shows where the clicks landed.
        middle = (width + 170) / 2
        backdrop = lambda: click(wid, 5, height / 2)
        steps = [(page, lambda p=page: nav_click(wid, p)) for page in ("Subscription", "Support", "Settings")]
        steps += [("About", lambda: click(wid, middle, 398)), ("Settings (back)", backdrop),
                  ("Account", lambda: click(wid, middle, 122)), ("Settings (back) ", backdrop),
                  ("Logs", lambda: nav_click(wid, "Logs")), ("Home", lambda: nav_click(wid, "Home")),
                  # the location card, just above its bottom with the allowlist row (52 px) or without (74 px)
                  ("Locations", lambda: click(wid, middle, min(height - 101, 756) - 10)), ("Home (back)", backdrop)]
        pages = [page_rest(client, name.strip(), act, shot) for name, act in steps]
        time.sleep(1)
        rss_pages = rss(client.pid)

        # Settings, measured over the full time: a page where nothing moves.
        nav_click(wid, "Settings")
        time.sleep(1.5)
        settings = measure(client, args.seconds)

        # Unmapped, as a window manager does on minimise; then covered by another window.
        nav_click(wid, "Home")
        time.sleep(1.5)
        minimised_note = None
        xdotool("windowminimize", wid, check=False)
        time.sleep(0.5)
        if visible_window(client.pid):
            minimised_note = "no window manager on Xvfb: minimise leaves the window mapped; unmapped stands for it"
        xdotool("windowunmap", wid)
        time.sleep(1.0)
        unmapped = measure(client, args.seconds)
        xdotool("windowmap", wid)
        wait_for(lambda: visible_window(client.pid), 10, "the window mapped again")
        time.sleep(1.5)
        covered = None
        if os.access(cover_bin, os.X_OK):
            cover = spawn("cover", [cover_bin, "cover"], stdout=subprocess.PIPE)
            wait_for(lambda: cover.p.stdout.readline().strip() == "ready", 10, "the covering window")
            time.sleep(1.0)
            covered = measure(client, args.seconds)
            cover.stop()
            procs.remove(cover)
            time.sleep(1.5)

        def profile_now(name):
            """perf over one measurement's time, and the frame times meanwhile."""
            folder = os.path.join(work, name)
            os.mkdir(folder)
            frames_before = len(client.frame_times)
            data = perf_record(client.pid, args.seconds, folder)
            return perf_summary(data, folder), client.frame_times[frames_before:]

        def frame_times_of(m):
            return [t for t, when in zip(client.frame_times, client.frame_stamps) if m["t0"] <= when < m["t1"]]

        # The profile of Home at rest.
        profile = None
        if not args.no_profile:
            profile, times = profile_now("perf-home")
        else:
            times = frame_times_of(home)

        # Home connected: a click on the button's centre, then the wave rises and the outline
        # moves; measured once the wave has come up.
        connected = connected_profile = None
        connected_times = []
        if args.helper_stand_in:
            button_y = 73 + (min(height - 101, 756) - 158 - 316) / 2 + 46 + 135
            marks = len(journal_lines(journal))
            click(wid, middle, button_y)
            wait_for(lambda: any("vpn_operation outcome=" in l for l in journal_lines(journal)[marks:]), 60,
                     "the connect operation")
            outcome = next(l for l in journal_lines(journal)[marks:] if "vpn_operation outcome=" in l)
            if "outcome=ok connected=true" not in outcome:
                raise RuntimeError(f"the connect did not succeed: {outcome.strip()}")
            time.sleep(3)
            if shot:
                shot("Home connected")
            connected = measure(client, args.seconds)
            if not args.no_profile:
                connected_profile, connected_times = profile_now("perf-connected")
            else:
                connected_times = frame_times_of(connected)

        # The reference scene at the client's size, alone: the client is stopped meanwhile so it
        # takes no core from it.
        os.kill(client.pid, signal.SIGSTOP)
        try:
            ref = spawn("reference", [qml_bin, os.path.join(HERE, "reference.qml"), "--", str(width), str(height)], ref_env)
            wait_for(lambda: visible_window(ref.pid), 30, "the reference scene's window")
            time.sleep(2)
            reference = measure(ref, args.seconds)
            ref_renderer, ref_loop = ref.renderer, ref.loop
            ref.stop()
            procs.remove(ref)
        finally:
            os.kill(client.pid, signal.SIGCONT)

        # ---- the report
        renderer = "software scene graph" if args.software else f"OpenGL on {client.renderer or '?'}"
        if m := re.search(r"choice=(\w+) reason=(\w+)", chosen):
            renderer += f" (the client's choice: {m.group(1)}, {m.group(2)})"
        print(f"window_idle: window {width}x{height} on Xvfb, {os.cpu_count()} cores, {renderer}, "
              f"render loop {client.loop or '?'} (reference: {ref_loop or '?'}), {args.seconds:g} s per figure")
        r = reference["cpu"]
        rows = []

        def row(name, value, goal="", ok=None, note=""):
            rows.append((name, value, goal, "" if ok is None else ("yes" if ok else "NO"), note))

        row("reference scene: process CPU", f"{r:.0f} %", note=f"{reference['fps']:.0f} frames/s")
        row("Home at rest: process CPU", f"{home['cpu']:.0f} %", f"<= {0.5 * r:.0f} %", home["cpu"] <= 0.5 * r,
            f"{home['cpu'] / r:.2f} x reference (goal 0.5 x)" if r > 0 else "")
        row("Home at rest: GUI thread CPU", f"{home['gui']:.1f} %", "<= 10 %", home["gui"] <= 10)
        if "llvmpipe" in (client.renderer or "") or "reason=software_rasteriser" in chosen:
            row("Home at rest on llvmpipe: process CPU", f"{home['cpu']:.0f} %", "<= 10 %", home["cpu"] <= 10)
        row("Home at rest: frames/s", f"{home['fps']:.0f}")
        for p in pages:
            still = p["page"] not in ("Home", "Home (back)")  # Home moves: its orbit turns
            note = f"{p['switch_frames']} frames after the click"
            if p["last_frame_ms"] is not None:
                note += f", the last at +{p['last_frame_ms']:.0f} ms"
            row(f"{p['page']}: frames in 2 s from +1 s", f"{p['frames_2s']}", "0" if still else "",
                p["frames_2s"] == 0 if still else None, note)
        row(f"Settings at rest: frames in {args.seconds:g} s", f"{settings['frames']}", "0", settings["frames"] == 0,
            f"CPU {settings['cpu']:.1f} %, GUI thread {settings['gui']:.1f} %")
        row(f"unmapped: frames in {args.seconds:g} s", f"{unmapped['frames']}", "0", unmapped["frames"] == 0,
            f"CPU {unmapped['cpu']:.1f} %, GUI thread {unmapped['gui']:.1f} % (the frame tick runs on)"
            if unmapped["gui"] >= 1 else f"CPU {unmapped['cpu']:.1f} %, GUI thread {unmapped['gui']:.1f} %")
        if covered is not None:
            row(f"covered: frames in {args.seconds:g} s", f"{covered['frames']}", "0", covered["frames"] == 0,
                f"CPU {covered['cpu']:.0f} %, GUI thread {covered['gui']:.1f} %")
        if connected is not None:
            row("Home connected: process CPU", f"{connected['cpu']:.0f} %", f"<= {r:.0f} %", connected["cpu"] <= r,
                f"{connected['cpu'] / r:.2f} x reference (goal 1 x)" if r > 0 else "")
            row("Home connected: GUI thread CPU", f"{connected['gui']:.1f} %")
            row("Home connected: frames/s", f"{connected['fps']:.0f}")
        else:
            row("Home connected: process CPU", "n/a", f"<= {r:.0f} %", None, "not measured (see below)")
        row("RSS at start", f"{rss_start['VmRSS']:.0f} MB", note=f"anonymous {rss_start['RssAnon']:.0f} MB")
        row("RSS after every page", f"{rss_pages['VmRSS']:.0f} MB", "<= 120 MB", rss_pages["VmRSS"] <= 120,
            f"anonymous {rss_pages['RssAnon']:.0f} MB, file-backed {rss_pages['RssFile']:.0f} MB, "
            f"of it renderer libraries {rss_pages['renderer']:.0f} MB")
        head = ("figure", "client", "goal", "met", "")
        w = [max(len(x[i]) for x in rows + [head]) for i in range(4)]
        print(f"{head[0]:<{w[0]}}  {head[1]:>{w[1]}}  {head[2]:<{w[2]}}  {head[3]:<{w[3]}}")
        for name, value, goal, ok, note in rows:
            print(f"{name:<{w[0]}}  {value:>{w[1]}}  {goal:<{w[2]}}  {ok:<{w[3]}}  {note}".rstrip())
        print(f"threads, Home at rest:   {fmt_threads(home['threads'])}")
        print(f"threads, reference:      {fmt_threads(reference['threads'])}")
        print(f"threads, unmapped:       {fmt_threads(unmapped['threads'])}")
        if connected is not None:
            print(f"threads, Home connected: {fmt_threads(connected['threads'])}")
        else:
            print("connected: not measured: no stand-in helper (window_idle.sh overlays /usr/bin/pkexec with it)")
        if minimised_note:
            print(f"minimised: {minimised_note}")
        if ref_renderer and client.renderer and ref_renderer != client.renderer:
            print(f"warning: the reference scene used another renderer: {ref_renderer}")

        print_profile("Home at rest", profile, times, args)
        if connected is not None:
            print_profile("Home connected", connected_profile, connected_times, args)
        return 0
    finally:
        for p in reversed(procs):
            if isinstance(p, Proc):
                p.stop()
            elif p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if args.keep:
            print(f"window_idle: work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
