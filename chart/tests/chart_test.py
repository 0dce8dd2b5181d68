#!/usr/bin/python3
"""pulsarion-chart: the flashing read from port writes, and the charts drawn
from a session file and from a trace."""

import json
import os
import re
import subprocess
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("PULSARION_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
CHART = os.path.join(BIN, "pulsarion-chart")
SIM = os.path.join(BIN, "pulsarion-sim")
SVG = "{http://www.w3.org/2000/svg}"


def load_chart():
    """The chart program as a module (its file has no .py ending)."""
    module = types.ModuleType("pulsarion_chart")
    module.__file__ = CHART
    with open(CHART, encoding="utf-8") as source:
        exec(compile(source.read(), CHART, "exec"), module.__dict__)
    return module


chart = load_chart()

# Start-up darkens both registers.
START = [(0, 0x378, 0), (0, 0x37A, 0)]


def simultaneous(t, half, cycles, on, offs):
    """Cycles of lighting with the `on` writes and darkening with `offs`."""
    writes = []
    for _ in range(cycles):
        writes += [(t, port, value) for port, value in on]
        writes += [(t + half, port, 0) for port in offs]
        t += 2 * half
    return writes, t


def alternating(t, half, cycles, left, right):
    writes = []
    for _ in range(cycles):
        writes += [(t, left[0], left[1]), (t + half, left[0], 0), (t + half, right[0], right[1]),
                   (t + 2 * half, right[0], 0)]
        t += 2 * half
    return writes, t


class FlashRuns(unittest.TestCase):
    def test_runs_from_port_writes(self):
        both = [(0x378, 0xFF)]
        # The default pair: both eyes on all eight data lines.
        s1, t = simultaneous(0, 50_000, 3, both, [0x378, 0x378])
        a1, t = alternating(t, 62_000, 4, (0x378, 0xFF), (0x378, 0xFF))
        a2, t = alternating(t, 83_000, 2, (0x378, 0xFF), (0x378, 0xFF))
        s2, t_end = simultaneous(t, 125_000, 2, both, [0x378, 0x378])
        self.assertEqual(
            chart.flash_runs(START + s1 + a1 + a2 + s2),
            [(0, 300_000, 50_000, "S"), (300_000, 796_000, 62_000, "A"),
             (796_000, 1_128_000, 83_000, "A"), (1_128_000, t_end, 125_000, "S")])
        # A pair of two lines of one port, then of two ports.
        a3, t = alternating(0, 25_000, 3, (0x378, 0x01), (0x378, 0x02))
        s3, t = simultaneous(t, 25_000, 1, [(0x378, 0x03)], [0x378, 0x378])
        a4, t = alternating(t, 40_000, 1, (0x37A, 0x04), (0x378, 0x80))
        s4, t_end = simultaneous(t, 40_000, 2, [(0x378, 0x80), (0x37A, 0x04)], [0x378, 0x37A])
        self.assertEqual(
            chart.flash_runs(START + a3 + s3 + a4 + s4),
            [(0, 150_000, 25_000, "A"), (150_000, 200_000, 25_000, "S"),
             (200_000, 280_000, 40_000, "A"), (280_000, t_end, 40_000, "S")])

    def test_a_pause_is_no_flashing(self):
        s1, t = simultaneous(0, 50_000, 2, [(0x378, 0xFF)], [0x378])
        s2, _ = simultaneous(t + 1_000_000, 50_000, 2, [(0x378, 0xFF)], [0x378])
        self.assertEqual(chart.flash_runs(START + s1 + s2),
                         [(0, 200_000, 50_000, "S"), (1_200_000, 1_400_000, 50_000, "S")])
        self.assertEqual(chart.flash_runs(START), [])

    def test_trace_lines(self):
        lines = ["0 0x0378 0x00\n", "\n", "62000 0x037a 0xff\r\n"]
        self.assertEqual(list(chart.trace_writes(lines, "t")), [(0, 0x378, 0), (62000, 0x37A, 0xFF)])
        for line in ["title x\n", "0 0x378 0x00\n", "0 0x0378 0x00 0x01\n", "-1 0x0378 0x00\n"]:
            self.assertFalse(chart.is_trace_line(line), line)
            with self.assertRaisesRegex(chart.ChartError, "^t:2: not a trace line"):
                list(chart.trace_writes(["0 0x0378 0x00\n", line], "t"))
        # A level write is named as one, not taken for a flash.
        with self.assertRaisesRegex(chart.ChartError, "^t:2: a level write .* does not draw$"):
            list(chart.trace_writes(["0 0x0378 0x00\n", "5 0x0378 level 0x02 12500/50000\n"],
                                    "t"))


SHAPED_SESSION = ("timing exact\nstrobe 40 2 S\nramp 10 5 6 A\nrest 2\nduty 25\nstrobe 10 1 S\n"
                  "brightness 50\nstrobe 10 1 S\n")


class ShapedRuns(unittest.TestCase):
    """Duty, PWM, ramps and rests read back from the simulator's trace."""

    def test_runs_of_a_shaped_session(self):
        with tempfile.TemporaryDirectory(prefix="pulsarion-chart-test.") as scratch:
            session = os.path.join(scratch, "shaped.session")
            trace = os.path.join(scratch, "shaped.trace")
            with open(session, "w") as f:
                f.write(SHAPED_SESSION)
            run = subprocess.run([SIM, "player", "--session", session, "--countdown", "0",
                                  "--trace", trace], capture_output=True, cwd=scratch,
                                 stdin=subprocess.DEVNULL)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(trace) as f:
                runs = chart.shaped_runs(chart.trace_writes(f, trace))
            svg = os.path.join(scratch, "shaped.svg")
            drawn = subprocess.run([CHART, trace, "-o", svg], capture_output=True, text=True)
            self.assertEqual(drawn.returncode, 0, drawn.stderr)
            root = ET.parse(svg).getroot()
            self.assertIsNotNone(root.find(".//%sg[@id='ramp-alternating-1']" % SVG))
            self.assertIsNotNone(root.find(".//%sg[@id='flashes-simultaneous-50-duty']" % SVG))
            texts = "".join(root.itertext())
            for words in ("duty 25 %", "50 % bright", "fainter: brightness below 100 % (PWM)",
                          "dashed: duty other than 50 %"):
                self.assertIn(words, texts)
        # 40 Hz exactly, for 2 s.
        self.assertEqual(runs[0], (0, 2_000_000, 12_500, "S", 0.5, 1.0))
        # The ramp: one cycle each, ever longer, from 50 000 us, end to end.
        ramp = [r for r in runs if r[3] == "A"]
        self.assertGreater(len(ramp), 30)
        self.assertEqual(ramp[0][:3], (2_000_000, 2_100_000, 50_000))
        self.assertTrue(all(b[2] > a[2] and b[0] == a[1] for a, b in zip(ramp, ramp[1:])))
        # The ramp lasts its written 6 s, its last cycle cut at 8 s; dark for
        # 2 s, then 25 % duty at full brightness and then at half.
        self.assertLessEqual(ramp[-1][1], 8_000_000)
        after = [r for r in runs if r[0] >= 8_000_000]
        self.assertEqual(after[0][0], 10_000_000)
        self.assertEqual(after[0][2:], (50_000, "S", 0.25, 1.0))
        self.assertEqual(after[0][1] - after[0][0], 1_000_000)
        self.assertEqual(after[1][2:5], (50_000, "S", 0.25))
        self.assertAlmostEqual(after[1][5], 0.5)
        self.assertEqual(len(after), 2)
        # The classic reading leaves shaped runs alone.
        self.assertEqual(chart.flash_runs(START), [])


SMALL_SESSION = "title Small ≈ test\nstrobe 8 1 A\nslip 4 3.8 2 S\nstrobe 20 0:02 S\n"


class Charts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="pulsarion-chart-test.")
        self.addCleanup(self.dir.cleanup)
        self.session = self.path("small.session")
        with open(self.session, "w", encoding="utf-8") as f:
            f.write(SMALL_SESSION)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def chart(self, *args):
        return subprocess.run([CHART, *args], capture_output=True, text=True, cwd=self.dir.name)

    def simulate(self):
        """The small session run in the simulator: its console and trace."""
        trace = self.path("small.trace")
        run = subprocess.run([SIM, "player", "--session", self.session, "--countdown", "0",
                              "--trace", trace], capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, cwd=self.dir.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout, trace

    def series(self, svg_path):
        """The alternating and simultaneous stretches drawn: a list of
        (left x, right x, y) for each."""
        root = ET.parse(svg_path).getroot()
        self.assertEqual(root.tag, SVG + "svg")
        found = {}
        for style in ("alternating", "simultaneous"):
            group = root.find(".//%sg[@id='flashes-%s']" % (SVG, style))
            self.assertIsNotNone(group, style)
            d = group.find(SVG + "path").get("d")
            points = [tuple(map(float, p)) for p in re.findall(r"[ML] ([-0-9.]+) ([-0-9.]+)", d)]
            self.assertEqual(len(points) % 2, 0)
            found[style] = [(points[i][0], points[i + 1][0], points[i][1])
                            for i in range(0, len(points), 2)]
        return root, found

    def test_the_trace_shows_what_the_console_says(self):
        console, trace = self.simulate()
        # Each run's real frequency and style as printed, neighbours alike merged.
        printed = []
        for hz, style in re.findall(r"([0-9.]+)Hz brain pulse \[[0-9.]+s\]  \((\w)", console):
            run = ("%.4f" % float(hz), style.upper())
            if not printed or printed[-1] != run:
                printed.append(run)
        with open(trace) as f:
            runs = chart.flash_runs(chart.trace_writes(f, trace))
        self.assertEqual([("%.4f" % (1e6 / (2 * half)), style) for _, _, half, style in runs],
                         printed)
        # 8.0645 Hz for 9 cycles of 124 ms; 4, 3.9 and 3.8 Hz for 1 s each in
        # whole cycles; 20 Hz for 2 s.
        self.assertEqual(printed, [("8.0645", "A"), ("4.0000", "S"), ("3.9062", "S"),
                                   ("3.8168", "S"), ("20.0000", "S")])
        self.assertEqual(runs[-1][1], 6_188_000)

    def test_chart_of_a_session(self):
        out = self.path("small.svg")
        run = self.chart(self.session, "-o", out)
        self.assertEqual(run.returncode, 0, run.stderr)
        root, found = self.series(out)
        self.assertEqual(len(found["alternating"]), 1)
        self.assertEqual(len(found["simultaneous"]), 4)
        # In time order, meeting end to end, and (SVG y grows downwards) at
        # 8, then 4, 3.9, 3.8 and 20 Hz.
        a = found["alternating"][0]
        s = found["simultaneous"]
        self.assertAlmostEqual(a[1], s[0][0], places=3)
        for left, right in zip(s, s[1:]):
            self.assertAlmostEqual(left[1], right[0], places=3)
        self.assertTrue(s[0][2] < s[1][2] < s[2][2])
        self.assertLess(s[3][2], a[2])
        self.assertLess(a[2], s[0][2])
        texts = "".join(root.itertext())
        self.assertIn("Small ≈ test", texts)
        self.assertIn("nominal 0:00:05 · real 0:00:06.188", texts)
        for band in ("delta", "theta", "alpha", "beta"):
            self.assertIn(band, texts)

    def test_gamma_above_30_hz_and_the_sensitive_stretch(self):
        session = self.path("gamma.session")
        with open(session, "w") as f:
            f.write("timing exact\nstrobe 40 1:00 S\nstrobe 20 0:30 S\n")
        out = self.path("gamma.svg")
        run = self.chart(session, "-o", out)
        self.assertEqual(run.returncode, 0, run.stderr)
        root = ET.parse(out).getroot()
        texts = "".join(root.itertext())
        self.assertIn("γ gamma", texts)
        self.assertIn("15–25 Hz", texts)
        self.assertIsNotNone(root.find(".//%sg[@id='sensitive']" % SVG))

    def test_a_long_session_is_drawn_from_its_plan_in_bounded_stretches(self):
        # 200 000 runs of one cycle each in 2000 slips, about 4 hours, and a
        # ramp of 20 minutes.
        long = self.path("long.session")
        with open(long, "w") as f:
            f.write("timing exact\n" + "slip 10 20 0.5 A\n" * 2000 + "ramp 20 5 20:00 S\n")
        out = self.path("long.svg")
        run = self.chart(long, "-o", out)
        self.assertEqual(run.returncode, 0, run.stderr)
        root = ET.parse(out).getroot()
        bands = [g for g in root.iter(SVG + "g") if g.get("id", "").startswith("merged-")]
        self.assertGreater(len(bands), 0)
        self.assertLessEqual(len(bands), 2000)
        self.assertIsNotNone(root.find(".//%sg[@id='ramp-simultaneous-1']" % SVG))
        self.assertIn("band: runs too short to draw apart", "".join(root.itertext()))

    def test_waves_are_named_and_their_mean_light_drawn_below(self):
        waved = self.path("waves.session")
        with open(waved, "w") as f:
            f.write("timing exact\nstrobe 10 60 S\nwave sine\nphase 90\nstrobe 8 60 S\n"
                    "wave triangle\nbrightness 40\nstrobe 6 60 A\n")
        out = self.path("waves.svg")
        run = self.chart(waved, "-o", out)
        self.assertEqual(run.returncode, 0, run.stderr)
        root = ET.parse(out).getroot()
        lane = root.find(".//%sg[@id='luminance']" % SVG)
        self.assertIsNotNone(lane)
        # The mean light of each minute, a step line: 50 %, 50 %, then 20 %
        # (a half of 40 %); SVG y grows downwards.
        d = lane.find(SVG + "path").get("d")
        ys = [float(y) for _, y in re.findall(r"[ML] ([-0-9.]+) ([-0-9.]+)", d)]
        self.assertEqual(len(ys), 6)
        self.assertAlmostEqual(ys[0], ys[3], places=2)
        self.assertGreater(ys[4], ys[0])
        texts = "".join(root.itertext())
        self.assertIn("sine · phase 90°", texts)
        self.assertIn("triangle · phase 90° · 40 % bright", texts)
        # Without a wave or a phase the chart has no lane.
        plain = self.path("small.svg")
        self.assertEqual(self.chart(self.session, "-o", plain).returncode, 0)
        self.assertIsNone(ET.parse(plain).getroot().find(".//%sg[@id='luminance']" % SVG))

    def test_chart_of_a_trace(self):
        _, trace = self.simulate()
        run = self.chart(trace)  # beside the trace, as small.svg
        self.assertEqual(run.returncode, 0, run.stderr)
        root, found = self.series(self.path("small.svg"))
        self.assertEqual((len(found["alternating"]), len(found["simultaneous"])), (1, 4))
        self.assertIn("trace: real 0:00:06.188 of flashing", "".join(root.itertext()))
        png = self.path("small.png")
        self.assertEqual(self.chart(trace, "-o", png).returncode, 0)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_bad_input(self):
        bad = self.path("bad.session")
        with open(bad, "w") as f:
            f.write("strobe 10 1 S\nstrobe 10 0 S\n")
        dark = self.path("dark.trace")
        with open(dark, "w") as f:
            f.write("0 0x0378 0x00\n0 0x037a 0x00\n")
        broken = self.path("broken.trace")
        with open(broken, "w") as f:
            f.write("0 0x0378 0x00\n0 0x037a\n")
        cases = [
            ([bad, "-o", self.path("bad.svg")], bad + ":2: duration '0' is not more than 0\n"),
            ([self.path("none.session")], "cannot read it: No such file or directory"),
            ([dark, "-o", self.path("dark.svg")], "no flashing to draw"),
            ([broken, "-o", self.path("broken.svg")], broken + ":2: not a trace line"),
            ([self.session, "-o", self.path("small.pdf")], "OUT must end in .svg or .png"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.chart(*args)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stdout, "")
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         ["bad.session", "broken.trace", "dark.trace", "small.session"])


def record_lines(runs, edges=(), seen=(), sensor=None):
    """A record's lines: its start, the edges and seen flashes, the runs and
    a session's summary."""
    lines = [{"record": "start", "version": 1, "edges": bool(edges), "sensor": sensor}]
    lines += [dict(e, record="edge") for e in edges]
    lines += [dict(f, record="seen") for f in seen]
    lines += [dict(r, record="run") for r in runs]
    lines.append({"record": "session", "summary": "delivered what it could"})
    return "".join(json.dumps(line) + "\n" for line in lines)


def run_of_10_hz(index, start_ns, worst_late_ns=5_000, **more):
    run = {"run": index, "kind": "flash", "frequency_hz": 10.0, "style": "S",
           "start_ns": start_ns, "planned_end_ns": start_ns + 10**9,
           "end_ns": start_ns + 10**9, "written_hz": 10.0, "worst_late_ns": worst_late_ns,
           "worst_at_ns": start_ns + 350_000_000}
    run.update(more)
    return run


class RecordCharts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="pulsarion-chart-test.")
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def chart(self, *args):
        return subprocess.run([CHART, *args], capture_output=True, text=True, cwd=self.dir.name)

    def markers(self, svg_path):
        """How many markers each group of the chart holds, by its id; None for
        a group not drawn."""
        root = ET.parse(svg_path).getroot()
        counts = {}
        for gid in ("planned", "written", "seen", "edges", "worst", "late-edges",
                    "seen-latency", "missed", "unwritten"):
            group = root.find(".//%sg[@id='%s']" % (SVG, gid))
            counts[gid] = None if group is None else len(list(group.iter(SVG + "use")))
        return root, counts

    def test_a_record_of_the_simulator(self):
        session = self.write("small.session", SMALL_SESSION)
        run = subprocess.run([SIM, "player", "--session", session, "--countdown", "0",
                              "--record", "small.jsonl", "--edges"], capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, cwd=self.dir.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path("small.jsonl"), encoding="utf-8") as f:
            sessions = chart.record_sessions(f, "small.jsonl")
        self.assertEqual(len(sessions), 1)
        runs = sessions[0]["runs"]
        # 8 Hz, the slip's three runs, 20 Hz; every edge listed.
        self.assertEqual([round(r["frequency_hz"], 4) for r in runs],
                         [8.0645, 4.0, 3.9062, 3.8168, 20.0])
        self.assertEqual(len(sessions[0]["edges"]), sum(r["edges_written"] for r in runs))
        self.assertIsNone(sessions[0]["sensor"])
        run = self.chart("small.jsonl")  # beside it, as small.svg
        self.assertEqual(run.returncode, 0, run.stderr)
        root, counts = self.markers(self.path("small.svg"))
        self.assertEqual(counts["edges"], len(sessions[0]["edges"]))
        self.assertEqual(counts["late-edges"], 0)  # virtual time: every edge on time
        self.assertIsNotNone(counts["planned"])
        self.assertIsNotNone(counts["written"])
        self.assertIsNone(counts["seen"])
        texts = "".join(root.itertext())
        flashes = sum(r["cycles"] for r in runs)
        self.assertIn("delivered %d flashes at 3.8168 to 20.0000 Hz; every edge on time" % flashes,
                      texts)
        self.assertIn("time (seconds)", texts)

    def test_late_edges_and_what_a_sensor_saw_are_marked(self):
        ms = 1_000_000
        edges = []
        for i in range(20):
            late = {3: 150_000, 8: 2 * ms, 13: 400_000}.get(i, 2_000)
            edges.append({"run": 1, "planned_ns": i * 50 * ms, "written_ns": i * 50 * ms + late,
                          "lit": "LR" if i % 2 == 0 else ""})
        seen = [{"run": 1, "line": 0, "written_ns": i * 100 * ms,
                 "seen_ns": None if i == 4 else i * 100 * ms + 300_000} for i in range(10)]
        seen.append({"run": 1, "line": 0, "written_ns": None, "seen_ns": 420 * ms})
        sensed = run_of_10_hz(1, 0, worst_late_ns=2 * ms,
                              sensor={"seen_hz": 10.0, "missed": 1, "unwritten": 1})
        record = self.write("sensed.jsonl", record_lines([sensed], edges, seen,
                                                         "gpio:gpiochip0:5"))
        run = self.chart(record, "-o", self.path("sensed.svg"))
        self.assertEqual(run.returncode, 0, run.stderr)
        _, counts = self.markers(self.path("sensed.svg"))
        self.assertEqual(counts["late-edges"], 3)
        self.assertEqual(counts["edges"], 17)
        self.assertEqual(counts["seen-latency"], 9)
        self.assertEqual(counts["missed"], 1)
        self.assertEqual(counts["unwritten"], 1)
        self.assertIsNotNone(counts["seen"])

    def test_without_edges_each_runs_latest_edge(self):
        runs = [run_of_10_hz(1, 0), run_of_10_hz(2, 10**9, worst_late_ns=2_000_000),
                {"run": 3, "kind": "rest", "start_ns": 2 * 10**9, "planned_end_ns": 3 * 10**9,
                 "end_ns": 3 * 10**9, "worst_late_ns": None, "worst_at_ns": None}]
        record = self.write("runs.jsonl", record_lines(runs) + record_lines([run_of_10_hz(1, 0)]))
        run = self.chart(record, "-o", self.path("second.png"), "--session", "2")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.chart(record, "-o", self.path("runs.svg")).returncode, 0)
        root, counts = self.markers(self.path("runs.svg"))
        self.assertEqual(counts["worst"], 1)
        self.assertEqual(counts["late-edges"], 1)
        self.assertIsNone(counts["edges"])
        self.assertIn("runs.jsonl · session 1 of 2", "".join(root.itertext()))

    def test_a_bad_record(self):
        broken = self.write("broken.jsonl", record_lines([run_of_10_hz(1, 0)]) + "{oops\n")
        one = self.write("one.jsonl", record_lines([run_of_10_hz(1, 0)]))
        empty = self.write("empty.jsonl", '{"record": "start", "version": 1}\n')
        cases = [
            ([broken], broken + ':4: not a record line (a JSON object with a "record" field'),
            ([one, "--session", "3"], one + ": it has 1 session, not a session 3"),
            ([empty], empty + ": no run to draw"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.chart(*args)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr)
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         ["broken.jsonl", "empty.jsonl", "one.jsonl"])


if __name__ == "__main__":
    unittest.main()
