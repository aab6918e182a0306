#!/usr/bin/env python3
"""Start-up figures of kelto on the X11 test desktop (run by bench/startup.sh, which starts it):

  launch -> tray icon    from starting the process to its status item shown in the tray
  press -> start requested  from the toggle shortcut to the recorder asking for the microphone
  press -> capturing     from the toggle shortcut (xdotool, Shift+Super+Space) to the microphone
                         stream running ("Microphone ready"): audio from then on is kept
  press -> first buffer  to the first microphone buffer reaching the recorder

Each figure is the median of the runs, with the fastest and slowest beside it. Times come from
kelto's own log lines (stamped on the monotonic clock) against this script's monotonic clock.
Usage: startup.py <kelto binary> <test_e2e_dictation program>; KELTO_BENCH_REPEATS runs (default 5)."""

import json
import os
import queue
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

DEADLINE = 60.0


class Kelto:
    def __init__(self, binary):
        self.home = tempfile.mkdtemp(prefix="kelto-startup-")
        for d in ("config/Kelto", "data", "runtime"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        # Past the first-run page, on the system recogniser in US English.
        prefs = {"format": 1, "values": {
            "DidShowSpeechModelSetup_v1": {"bool": True},
            "DictationEngineModel": {"string": "apple"},
            "SelectedLanguageLocale": {"string": "en-US"}}}
        with open(os.path.join(self.home, "config/Kelto/preferences.json"), "w") as f:
            json.dump(prefs, f)
        env = dict(os.environ)
        env.update(XDG_CONFIG_HOME=self.home + "/config", XDG_DATA_HOME=self.home + "/data",
                   XDG_RUNTIME_DIR=self.home + "/runtime", QT_FORCE_STDERR_LOGGING="1",
                   QT_MESSAGE_PATTERN="%{time boot} %{message}")
        self.lines = queue.Queue()
        self.seen = []
        self.started = time.monotonic()
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, text, after=0.0):
        """The monotonic time stamped on the first line containing `text` stamped after `after`."""
        deadline = time.monotonic() + DEADLINE
        for stamp, line in self.seen:
            if text in line and stamp >= after:
                return stamp
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            m = re.match(r"\s*(\d+\.\d+) (.*)", line)
            if not m:
                continue
            stamp = float(m.group(1))
            self.seen.append((stamp, m.group(2)))
            if text in m.group(2) and stamp >= after:
                return stamp
        raise TimeoutError("kelto did not print %r" % text)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


class QuietRoom:
    """Feeds the test desktop's pipe microphone at the pace of real time (a pipe source delivers
    nothing while nobody writes)."""

    def __init__(self, fifo):
        self.fd = os.open(fifo, os.O_RDWR)
        self.stop = False
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        chunk = b"".join(struct.pack("<h", (i * 7) % 3 - 1) for i in range(320))  # 20 ms
        next_time = time.monotonic()
        while not self.stop:
            os.write(self.fd, chunk)
            next_time += 0.02
            time.sleep(max(0.0, next_time - time.monotonic()))

    def close(self):
        self.stop = True
        time.sleep(0.05)
        os.close(self.fd)


TARGET_TITLE = "Kelto Test Editor"


def start_target(helper):
    """A text window of another process to dictate into (a dictation needs a target app): the
    end-to-end tests' own text window, served by their test program."""
    env = dict(os.environ, KELTO_TEST_TEXT_WINDOW_MIRROR=tempfile.mktemp(prefix="kelto-startup-text-"))
    target = subprocess.Popen([helper, "--gtest_filter=TextWindowHelper.DISABLED_Serve",
                               "--gtest_also_run_disabled_tests"], env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--name", TARGET_TITLE], check=True, stdout=subprocess.DEVNULL,
                   timeout=DEADLINE)
    return target


def activate_target():
    subprocess.run(["xdotool", "search", "--name", TARGET_TITLE, "windowactivate", "--sync"], check=True,
                   stdout=subprocess.DEVNULL, timeout=DEADLINE)


def main():
    binary, helper = sys.argv[1], sys.argv[2]
    runs = int(os.environ.get("KELTO_BENCH_REPEATS", "5"))
    room = QuietRoom(os.environ["KELTO_TEST_PIPE_SOURCE"])
    target = start_target(helper)
    figures = {"launch -> tray icon": [], "press -> start requested": [], "press -> capturing": [],
               "press -> first buffer": []}
    try:
        for _ in range(runs):
            kelto = Kelto(binary)
            try:
                figures["launch -> tray icon"].append(kelto.wait_for("Status item shown") - kelto.started)
                kelto.wait_for("started, PID")
                time.sleep(2.0)  # the launch sequence's later steps (shortcuts, permission check)
                activate_target()
                time.sleep(0.5)  # kelto sees the activation
                pressed = time.monotonic()
                subprocess.run(["xdotool", "key", "shift+super+space"], check=True)
                figures["press -> capturing"].append(kelto.wait_for("Microphone ready", pressed) - pressed)
                figures["press -> start requested"].append(
                    kelto.wait_for("Microphone startup requested", pressed) - pressed)
                figures["press -> first buffer"].append(kelto.wait_for("First microphone buffer", pressed) - pressed)
                subprocess.run(["xdotool", "key", "Escape"], check=False)
            finally:
                kelto.stop()
    finally:
        room.close()
        target.terminate()
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("load average: %s; %d runs" % (load, runs))
    print("| figure | median | fastest | slowest | goal |")
    print("|---|---|---|---|---|")
    goals = {"launch -> tray icon": "400 ms", "press -> start requested": "", "press -> capturing": "150 ms",
             "press -> first buffer": ""}
    for name, values in figures.items():
        print("| %s | %.0f ms | %.0f ms | %.0f ms | %s |" % (name, 1000 * statistics.median(values),
                                                          1000 * min(values), 1000 * max(values), goals[name]))


if __name__ == "__main__":
    main()
