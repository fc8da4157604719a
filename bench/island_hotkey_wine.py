#!/usr/bin/env python3
"""The island's expand from the reveal hot key, in one run: the real quillet.exe under Wine on
an Xvfb of its own, beside the Linux quillet on the window model (no display), the same motion.
Run by hand, never a test:

    bench/island_hotkey_wine.py [runs=7] [windows build=build/windows-cross] [linux build=build/ci]
    (QUILLET_BENCH_DISPLAY picks the X display, default 63)

Wine: xdotool presses Ctrl+Shift+F9 on Wine's X server while a Wine window has the focus (Wine
passes hot keys on only then); the program's RegisterHotKey hears WM_HOTKEY and asks its page,
here this script on the page's event socket, which answers with the toggle at once as the island
page does. x11_window_watch (the Linux build's) reports each change the X server makes to the
island's window: its size and place, and its bounding shape, which every frame sets. The model:
the same road from the automation channel's press of the model hot key. Instants are the wall
clock's, from just before xdotool starts (its own start, a few ms, is inside) or the press is
sent:
    asked    the page hears the system request
    answer   the program has answered the page's action (the toggle)
    first    Wine: the X server's first change of the island window; both: the program's first
             announced frame of the motion ("island-layout", active)
    last     Wine: the X server's last change; both: the program's last frame (at rest)
    frames / gap p50, p95, max   the X server's changes and the intervals between them; for the
             model, the announced frames
    native   the program's own nativeMs of a frame, p50 over the run's frames (its presentation
             of bounds, region and shadow)
    rtt      one page command's round trip at rest (island_layout over HTTP), the part of
             'answer' that is the page's call itself
"""
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "desktop", "src", "main", "windows"))
from page_events import PageEvents  # noqa: E402

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
WBUILD = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "build", "windows-cross"))
LBUILD = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, "..", "build", "ci"))
DISPLAY = os.environ.get("QUILLET_BENCH_DISPLAY", "63")
BINDINGS = '{"reveal":"Ctrl+Shift+F9","collect":"Ctrl+Shift+F10","clipboard":"Ctrl+Shift+F11"}'


def now_ms() -> float:
    return time.time() * 1000.0


def quantile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def until(what, probe, seconds=20.0, every=0.02):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(every)
    raise RuntimeError(f"timed out waiting for {what}")


class Program:
    """One running quillet: its main page's address, its commands and its pushed events."""

    def __init__(self, process, out_path):
        self.process = process
        self.out_path = out_path
        self.url = until("the main page's address", self.page_url, 60)
        self.origin = re.sub(r"^(http://127\.0\.0\.1:[0-9]+)/.*", r"\1", self.url)
        self.token = self.url.split("#token=")[1]
        self.lock = threading.Lock()
        self.asked = []    # instants the page heard a system request
        self.answered = []  # instants the program answered the page's action
        self.frames = []   # (instant, motion record) of each announced frame

    def page_url(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"the program ended with {self.process.returncode}")
        with open(self.out_path, errors="replace") as out:
            for line in out:
                if line.startswith("webview main "):
                    return line.strip().split(" ")[2]
        return None

    def post(self, command, body):
        request = urllib.request.Request(
            f"{self.origin}/ipc/{command}", data=json.dumps(body).encode(), method="POST",
            headers={"X-Quillet-Window-Token": self.token, "Origin": self.origin,
                     "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read() or b"null")

    def answer(self, action):
        self.post("system_action", {"action": action})
        with self.lock:
            self.answered.append(now_ms())

    def listen(self):
        """The page's part: each system request answered with its action at once, every frame kept."""
        page = PageEvents(self.url, ["system-request", "island-layout"])

        def serve():
            for text in page.messages():
                at = now_ms()
                message = json.loads(text)
                payload = message.get("payload")
                if message.get("event") == "system-request":
                    with self.lock:
                        self.asked.append(at)
                    if payload in ("toggle", "reveal"):
                        threading.Thread(target=self.answer, args=(payload,), daemon=True).start()
                elif message.get("event") == "island-layout" and isinstance(payload, dict):
                    motion = payload.get("motion")
                    if motion:
                        with self.lock:
                            self.frames.append((at, motion))

        threading.Thread(target=serve, daemon=True).start()

    def layout(self):
        return self.post("island_layout", {})

    def at_rest(self, expanded):
        layout = self.layout()
        return layout["geometry"]["expanded"] == expanded and not layout["motion"]["active"]

    def taken(self):
        with self.lock:
            taken = self.asked, self.answered, self.frames
            self.asked, self.answered, self.frames = [], [], []
        return taken


def start_program(command, env, folder, **extra):
    out_path = os.path.join(folder, "out.txt")
    with open(out_path, "w") as out, open(os.path.join(folder, "err.txt"), "w") as err:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err, **extra)
    return process, out_path


def timeline(instants, t0):
    """first, last, count and gaps of a run's instants, from t0."""
    gaps = [b - a for a, b in zip(instants, instants[1:])]
    nan = float("nan")
    return {"first": instants[0] - t0 if instants else nan, "last": instants[-1] - t0 if instants else nan,
            "frames": len(instants), "gap50": quantile(gaps, 0.5), "gap95": quantile(gaps, 0.95),
            "gapmax": max(gaps) if gaps else nan}


def expand_figures(program, t0, x_events=None):
    # x_events: the X server's change instants so far, when read from the X side.
    """Waits for the expand to rest and reads the instants of one run: the program's, the X server's."""
    until("the expand at rest", lambda: program.at_rest(True), 20)
    time.sleep(0.3)  # the X server's last changes
    # A page command's round trip at rest, for what the page's answer costs on its own.
    sent = now_ms()
    program.layout()
    round_trip = now_ms() - sent
    asked, answered, frames = program.taken()
    motion = [(at, m) for at, m in frames if at >= t0]
    # The first announced frame of the motion is the one the toggle starts; the last is at rest.
    start = next((i for i, (_, m) in enumerate(motion) if m.get("active")), len(motion))
    program_row = timeline([at for at, _ in motion[start:]], t0)
    nan = float("nan")
    common = {"rtt": round_trip, "asked": asked[0] - t0 if asked else nan, "answered": answered[0] - t0 if answered else nan,
              "native": statistics.median([m.get("nativeMs", 0.0) for _, m in motion]) if motion else nan}
    rows = {"program": dict(program_row, **common)}
    if x_events is not None:
        rows["x"] = dict(timeline([at for at in x_events() if at >= t0], t0), **common)
    return rows


def collapse(program):
    program.post("motion_action", {"action": {"type": "toggle"}})
    until("collapsed at rest", lambda: program.at_rest(False), 20)
    time.sleep(0.3)
    program.taken()


def run_wine(folder):
    env = dict(os.environ, WINEPREFIX=os.path.join(WBUILD, "bench-wine-prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", QUILLET_WEBVIEW="none", DISPLAY=f":{DISPLAY}",
               QUILLET_TEST_RUN_ID=f"hotkey-bench-{os.getpid()}")
    xvfb = subprocess.Popen(["Xvfb", f":{DISPLAY}", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = [xvfb]
    try:
        until("the X server", lambda: os.path.exists(f"/tmp/.X11-unix/X{DISPLAY}"), 10)
        subprocess.run(["wine", "wineboot", "--init"], env=env, capture_output=True)
        local = subprocess.run(["wine", "winepath", "-u", r"C:\users\root\AppData\Local"], env=env,
                               capture_output=True, text=True).stdout.strip()
        root = os.path.join(local, "Quillet", "automation", env["QUILLET_TEST_RUN_ID"])
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        with open(os.path.join(root, "system-bindings.json"), "w") as bindings:
            bindings.write(BINDINGS)
        peer = subprocess.Popen(["wine", os.path.join(WBUILD, "desktop", "src", "main", "desktop_peer.exe"),
                                 "keys", "3600000", "Quillet keys"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(peer)
        process, out_path = start_program(["wine", os.path.join(WBUILD, "bin", "quillet.exe")], env, folder)
        started.append(process)
        program = Program(process, out_path)
        program.post("motion_action", {"action": {"type": "ready"}})
        program.post("system_ready", {})
        program.listen()
        until("the island collapsed", lambda: program.at_rest(False), 20)
        tree = until("the island's X window", lambda: x_window(env), 20)
        watch = subprocess.Popen([os.path.join(LBUILD, "bench", "x11_window_watch"), tree], env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started.append(watch)
        x_events = []
        ready = threading.Event()

        def read_watch():
            for line in watch.stdout:
                if line.startswith("ready"):
                    ready.set()
                    continue
                x_events.append(float(line.split(" ")[0]))

        threading.Thread(target=read_watch, daemon=True).start()
        ready.wait(10)
        rows = []
        for _ in range(RUNS):
            subprocess.run(["xdotool", "search", "--sync", "--name", "Quillet keys", "windowfocus", "--sync"],
                           env=env, capture_output=True)
            time.sleep(0.3)
            program.taken()
            x_events.clear()
            t0 = now_ms()
            subprocess.run(["xdotool", "key", "ctrl+shift+F9"], env=env, check=True)
            xdotool = now_ms() - t0
            rows.append(expand_figures(program, t0, lambda: list(x_events)))
            rows[-1]["xdotool"] = xdotool
            collapse(program)
        return rows
    finally:
        for child in reversed(started):
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
        subprocess.run(["wineserver", "-w"], env=env)


def x_window(env):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '"Quillet · ' in line and '("quillet.exe"' in line:
            return line.split()[0]
    return None


def run_model(folder):
    control, theirs = socket.socketpair()
    os.set_inheritable(theirs.fileno(), True)
    local = os.path.join(folder, "local")
    run_id = f"hotkey-bench-{os.getpid()}"
    root = os.path.join(local, "Quillet", "automation", run_id)
    os.makedirs(root)
    with open(os.path.join(root, "system-bindings.json"), "w") as bindings:
        bindings.write(BINDINGS)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "LOCALAPPDATA": local,
           "XDG_CONFIG_HOME": os.path.join(folder, "config"), "XDG_DATA_HOME": os.path.join(folder, "data"),
           "XDG_CACHE_HOME": os.path.join(folder, "cache"), "QUILLET_WEBVIEW": "none",
           "QUILLET_TEST_RUN_ID": run_id, "QUILLET_AUTOMATION_CONTROL": str(theirs.fileno())}
    process, out_path = start_program([os.path.join(LBUILD, "bin", "quillet")], env, folder,
                                      pass_fds=(theirs.fileno(),))
    theirs.close()
    try:
        program = Program(process, out_path)
        program.post("motion_action", {"action": {"type": "ready"}})
        program.post("system_ready", {})
        program.listen()
        until("the island collapsed", lambda: program.at_rest(False), 20)
        reader = control.makefile("r")
        rows = []
        for number in range(RUNS):
            time.sleep(0.3)
            program.taken()
            t0 = now_ms()
            control.sendall((json.dumps({"id": number + 1, "op": "press", "shortcut": "Ctrl+Shift+F9"}) + "\n").encode())
            answer = json.loads(reader.readline())
            if not answer.get("result", {}).get("pressed"):
                raise RuntimeError(f"the model's hot key was not pressed: {answer}")
            rows.append(expand_figures(program, t0))
            collapse(program)
        return rows
    finally:
        control.close()
        process.terminate()
        process.wait(10)


def main() -> int:
    for path in [os.path.join(WBUILD, "bin", "quillet.exe"), os.path.join(LBUILD, "bin", "quillet"),
                 os.path.join(LBUILD, "bench", "x11_window_watch")]:
        if not os.path.exists(path):
            print(f"island hotkey bench: no {path} (build it first)", file=sys.stderr)
            return 1
    with tempfile.TemporaryDirectory() as wine_folder, tempfile.TemporaryDirectory() as model_folder:
        wine = run_wine(wine_folder)
        model = run_model(model_folder)
    print(f"island expand from the reveal hot key, median of {RUNS} runs (ms from the press)")
    print(f"{'':34}{'asked':>7}{'answer':>7}{'first':>8}{'last':>8}{'frames':>7}{'gap50':>7}{'gap95':>7}{'gapmax':>7}{'native':>7}{'rtt':>6}")

    def line(name, rows, side):
        def m(key):
            return statistics.median([r[side][key] for r in rows])
        print(f"{name:34}{m('asked'):7.1f}{m('answered'):7.1f}{m('first'):8.1f}{m('last'):8.1f}{m('frames'):7.0f}"
              f"{m('gap50'):7.1f}{m('gap95'):7.1f}{m('gapmax'):7.1f}{m('native'):7.2f}{m('rtt'):6.1f}")

    line("Wine, the X server's island window", wine, "x")
    line("Wine, the program's frames", wine, "program")
    line("window model (Linux), its frames", model, "program")
    print(f"xdotool's whole run (start to exit, inside 'asked' on Wine): "
          f"{statistics.median([r['xdotool'] for r in wine]):.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
