// Pulsarion Studio's page: the editor, checked as you type; the chart and
// figures of the last good check; listen, run, stop, and the run's progress.
"use strict";

const CHECK_DELAY_MS = 250; // after the last key
const SVG = "http://www.w3.org/2000/svg";
const BANDS = [
  ["δ", 0, 4, "#dde4f5"],
  ["θ", 4, 8, "#dcefe4"],
  ["α", 8, 13, "#f7f0d4"],
  ["β", 13, 1000, "#f7dfd9"],
];
const STYLE_COLOURS = { S: "#1b6ac9", A: "#d95f02" };

const $ = (id) => document.getElementById(id);
const page = {
  name: null, // the file in the sessions directory, or null for a new one
  readOnly: false,
  chart: null, // the last good chart
  checkTimer: null,
  checked: 0,
  listenFrom: 0,
  running: false,
};

async function api(path, body) {
  const options = body === undefined ? {} : { method: "POST", body };
  const response = await fetch(path, { credentials: "same-origin", ...options });
  const type = response.headers.get("Content-Type") || "";
  const answer = type.startsWith("application/json") ? await response.json() : await response.blob();
  if (!response.ok) {
    throw new Error((answer && answer.error) || response.statusText || String(response.status));
  }
  return answer;
}

function clock(ms) {
  const s = Math.floor(ms / 1000);
  const two = (n) => String(n).padStart(2, "0");
  return s >= 3600 ? `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`
                   : `${Math.floor(s / 60)}:${two(s % 60)}`;
}

// ---- The editor -----------------------------------------------------------

function drawGutter(badLines) {
  const count = $("editor").value.split("\n").length;
  const gutter = $("gutter");
  gutter.textContent = "";
  for (let n = 1; n <= count; ++n) {
    const line = document.createElement("span");
    line.textContent = n + "\n";
    if (badLines.has(n)) line.className = "bad";
    gutter.appendChild(line);
  }
  gutter.scrollTop = $("editor").scrollTop;
}

function showErrors(errors) {
  const list = $("errors");
  list.textContent = "";
  for (const e of errors) {
    const item = document.createElement("li");
    item.textContent = e.line > 0 ? `${e.line}: ${e.message}` : e.message;
    item.dataset.line = e.line;
    list.appendChild(item);
  }
  drawGutter(new Set(errors.map((e) => e.line)));
}

function showFigures(figures) {
  const list = $("figures");
  list.textContent = "";
  for (const [name, value] of figures) {
    const term = document.createElement("dt");
    term.textContent = name;
    const what = document.createElement("dd");
    what.textContent = value;
    what.dataset.figure = name;
    list.append(term, what);
  }
}

async function check() {
  const asked = ++page.checked;
  let answer;
  try {
    answer = await api("/api/check", $("editor").value);
  } catch (e) {
    showErrors([{ line: 0, message: "the check failed: " + e.message }]);
    return;
  }
  if (asked !== page.checked) return; // a newer check is on its way
  showErrors(answer.errors);
  if (answer.errors.length === 0) {
    page.chart = answer.chart;
    showFigures(answer.figures);
    drawChart();
  }
}

function edited() {
  clearTimeout(page.checkTimer);
  drawGutter(new Set());
  page.checkTimer = setTimeout(check, CHECK_DELAY_MS);
}

// ---- The chart ------------------------------------------------------------

function element(name, attributes, parent) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

const CHART = { width: 900, height: 260, left: 44, right: 10, top: 10, bottom: 26 };

function scales(chart) {
  const low = Math.max(0.05, chart.lowest / 1.25);
  const high = chart.highest * 1.25;
  const length = Math.max(chart.real_ms, 1);
  const innerW = CHART.width - CHART.left - CHART.right;
  const innerH = CHART.height - CHART.top - CHART.bottom;
  return {
    length, low, high,
    x: (ms) => CHART.left + (ms / length) * innerW,
    ms: (x) => Math.min(length, Math.max(0, ((x - CHART.left) / innerW) * length)),
    y: (hz) => CHART.top + innerH * (1 - (Math.log(hz) - Math.log(low)) / (Math.log(high) - Math.log(low))),
  };
}

function drawChart() {
  const chart = page.chart;
  const box = $("chart");
  box.textContent = "";
  if (!chart) return;
  const s = scales(chart);
  const svg = element("svg", { viewBox: `0 0 ${CHART.width} ${CHART.height}`,
                               preserveAspectRatio: "none", "data-runs": chart.runs.length }, box);
  const innerRight = CHART.width - CHART.right;
  for (const [letter, from, to, colour] of BANDS) {
    const top = s.y(Math.min(to, s.high));
    const bottom = s.y(Math.max(from, s.low));
    if (bottom <= top) continue;
    element("rect", { x: CHART.left, y: top, width: innerRight - CHART.left, height: bottom - top,
                      fill: colour, class: "band" }, svg);
    element("text", { x: innerRight - 4, y: top + 14, "text-anchor": "end", "font-size": 12,
                      fill: "#666" }, svg).textContent = letter;
  }
  for (const hz of [0.5, 1, 2, 4, 8, 13, 20, 30, 40, 60, 100, 200, 500]) {
    if (hz < s.low || hz > s.high) continue;
    element("line", { x1: CHART.left - 4, x2: CHART.left, y1: s.y(hz), y2: s.y(hz), stroke: "#444" }, svg);
    element("text", { x: CHART.left - 6, y: s.y(hz) + 4, "text-anchor": "end", "font-size": 11 }, svg)
      .textContent = hz;
  }
  const minutes = s.length / 60000;
  const tick = [1, 2, 5, 10, 15, 30, 60, 120].find((m) => minutes / m <= 10) || 240;
  for (let m = 0; m <= minutes; m += tick) {
    const x = s.x(m * 60000);
    element("line", { x1: x, x2: x, y1: CHART.height - CHART.bottom, y2: CHART.height - CHART.bottom + 4,
                      stroke: "#444" }, svg);
    element("text", { x, y: CHART.height - 8, "text-anchor": "middle", "font-size": 11 }, svg)
      .textContent = m + " min";
  }
  for (const step of chart.steps) {
    element("line", { x1: s.x(step.start_ms), x2: s.x(step.start_ms), y1: CHART.top,
                      y2: CHART.height - CHART.bottom, stroke: "#bbb", "stroke-dasharray": "2 3" }, svg);
  }
  // One path for each stretch of runs alike (style, duty, brightness) with no
  // gap between them: the light's frequency as a step line, a ramp as a
  // sloping line, a rest as a gap; a duty other than 50 % dashed, a dimmer
  // light fainter.
  let path = null;
  let key = null;
  let end = null;
  let d = "";
  const finish = () => { if (path) path.setAttribute("d", d); };
  for (const run of chart.runs) {
    const x0 = s.x(run.start_ms);
    const x1 = s.x(run.start_ms + run.length_ms);
    const y0 = s.y(run.frequency);
    const y1 = s.y(run.ramp ? run.to_frequency : run.frequency);
    const brightness = Math.round(run.brightness ?? 100);
    const duty = run.duty ?? 50;
    const runKey = `${run.style}/${duty}/${brightness}`;
    if (runKey !== key || run.start_ms !== end) {
      finish();
      key = runKey;
      const attributes = { class: "run", fill: "none", stroke: STYLE_COLOURS[run.style] || "#000",
                           "stroke-width": 2, "data-style": run.style,
                           "stroke-opacity": Math.max(0.25, brightness / 100) };
      if (duty !== 50) attributes["stroke-dasharray"] = "6 3";
      path = element("path", attributes, svg);
      d = `M${x0.toFixed(2)},${y0.toFixed(2)}`;
    } else {
      d += `V${y0.toFixed(2)}`;
    }
    d += run.ramp ? `L${x1.toFixed(2)},${y1.toFixed(2)}` : `H${x1.toFixed(2)}`;
    end = run.start_ms + run.length_ms;
  }
  finish();
  element("line", { id: "cursor", x1: -10, x2: -10, y1: CHART.top, y2: CHART.height - CHART.bottom,
                    stroke: "#111", "stroke-width": 2 }, svg);
  element("line", { id: "listen-mark", x1: s.x(page.listenFrom), x2: s.x(page.listenFrom), y1: CHART.top,
                    y2: CHART.height - CHART.bottom, stroke: "#2a2", "stroke-width": 1.5 }, svg);
  svg.addEventListener("click", (event) => {
    const r = svg.getBoundingClientRect();
    const x = ((event.clientX - r.left) / r.width) * CHART.width;
    page.listenFrom = Math.round(s.ms(x));
    $("listen-from").textContent = `Listen plays two minutes from ${clock(page.listenFrom)}.`;
    drawChart();
  });
}

function moveCursor(ms) {
  const cursor = $("cursor");
  if (!cursor || !page.chart) return;
  const x = scales(page.chart).x(ms);
  cursor.setAttribute("x1", x);
  cursor.setAttribute("x2", x);
}

// ---- Sessions -------------------------------------------------------------

function opened(name, text, readOnly, imported) {
  page.name = readOnly ? null : name;
  page.readOnly = readOnly;
  $("editor").value = text;
  $("editor").readOnly = readOnly;
  $("copy").hidden = !readOnly;
  $("save").disabled = readOnly;
  const kind = imported ? " (imported from .sbg, read-only)" : " (built in, read-only)";
  $("file-name").textContent = (name || "new session") + (readOnly ? kind : "");
  page.listenFrom = 0;
  edited();
}

async function listSessions() {
  const answer = await api("/api/sessions");
  const list = $("sessions");
  list.textContent = "";
  // from: "" for the directory's own, "built-in", or "import" for a .sbg file.
  const add = (name, from) => {
    const item = document.createElement("li");
    item.textContent = name;
    if (from) item.className = from;
    item.addEventListener("click", async () => {
      const query = from ? `&from=${from}` : "";
      const file = await api(`/api/session?name=${encodeURIComponent(name)}${query}`);
      opened(file.name, file.text, file.read_only, file.imported);
    });
    list.appendChild(item);
  };
  answer.files.forEach((n) => add(n, ""));
  answer.built_in.forEach((n) => add(n, "built-in"));
  (answer.imported || []).forEach((n) => add(n, "import"));
}

async function save() {
  let name = page.name;
  if (!name) {
    name = prompt("Save as (a name ending in .session):", "my.session");
    if (!name) return;
  }
  try {
    await api(`/api/save?name=${encodeURIComponent(name)}`, $("editor").value);
    page.name = name;
    $("file-name").textContent = name;
    $("saved").textContent = `Saved ${name}.`;
    listSessions();
  } catch (e) {
    $("saved").textContent = `Not saved: ${e.message}`;
  }
}

// ---- Listen, run, stop ----------------------------------------------------

async function listen() {
  $("listen").disabled = true;
  try {
    const sound = await api(`/api/listen?from_ms=${page.listenFrom}`, $("editor").value);
    const audio = $("player-audio");
    if (audio.src) URL.revokeObjectURL(audio.src);
    audio.src = URL.createObjectURL(sound);
    audio.hidden = false;
    audio.play().catch(() => {});
  } catch (e) {
    $("listen-from").textContent = `Cannot listen: ${e.message}`;
  } finally {
    $("listen").disabled = false;
  }
}

async function startRun() {
  try {
    await api("/api/run", $("editor").value);
  } catch (e) {
    $("progress-text").textContent = `Not started: ${e.message}`;
  }
}

function run() {
  if (localStorage.getItem("pulsarion-warned") === "yes") {
    startRun();
    return;
  }
  const warning = $("warning");
  warning.returnValue = "";
  warning.onclose = () => {
    if (warning.returnValue === "confirm") {
      localStorage.setItem("pulsarion-warned", "yes");
      startRun();
    }
  };
  warning.showModal();
}

function showProgress(p) {
  page.running = p.state === "running";
  $("run").disabled = page.running;
  $("stop").disabled = !page.running;
  const text = $("progress-text");
  const bar = $("progress-bar");
  const length = p.real_ms || 0;
  bar.style.width = length ? `${Math.min(100, (100 * p.elapsed_ms) / length)}%` : "0";
  $("progress").dataset.state = p.state;
  $("progress").dataset.elapsed = p.elapsed_ms;
  if (p.state === "idle") {
    text.textContent = "Not running.";
    return;
  }
  const parts = [];
  if (p.step) parts.push(`step ${p.step} of ${p.steps}`);
  if (p.frequency) parts.push(`${Number(p.frequency).toFixed(2)} Hz`);
  parts.push(`${clock(p.elapsed_ms)} gone`);
  if (length) parts.push(`${clock(Math.max(0, length - p.elapsed_ms))} left`);
  const heads = { running: "Running", finished: "Finished", stopped: "Stopped", failed: "Failed" };
  text.textContent = `${heads[p.state] || p.state}: ${parts.join(" · ")}` +
    (p.problem ? ` (${p.problem})` : "");
  if (page.running) moveCursor(p.elapsed_ms);
}

function followRuns() {
  const source = new EventSource("/api/progress");
  source.onmessage = (event) => showProgress(JSON.parse(event.data));
}

// ---- Start ----------------------------------------------------------------

function start() {
  const editor = $("editor");
  editor.addEventListener("input", edited);
  editor.addEventListener("scroll", () => { $("gutter").scrollTop = editor.scrollTop; });
  $("new").addEventListener("click", () => opened(null, "title \nstrobe 10 1:00 S\n", false));
  $("copy").addEventListener("click", () => {
    opened(null, editor.value, false);
  });
  $("save").addEventListener("click", save);
  $("listen").addEventListener("click", listen);
  $("run").addEventListener("click", run);
  $("stop").addEventListener("click", () => api("/api/stop", "").catch(() => {}));
  window.addEventListener("resize", drawChart);
  drawGutter(new Set());
  listSessions();
  followRuns();
  document.body.dataset.ready = "yes";
}

start();
