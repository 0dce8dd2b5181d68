// The chart of a session: the light's frequency over time as plain SVG, on a
// log axis with the bands shaded, and its legend. drawChart draws a chart
// answer (the check's "chart") into a box; moveCursor marks the run's time.

const SVG = "http://www.w3.org/2000/svg";
const BANDS = [
  ["δ", 0, 4, "#dde4f5"],
  ["θ", 4, 8, "#dcefe4"],
  ["α", 8, 13, "#f7f0d4"],
  ["β", 13, 1000, "#f7dfd9"],
];
const STYLE_COLOURS = { S: "#1b6ac9", A: "#d95f02" };
const SIZE = { width: 900, height: 280, left: 56, right: 10, top: 10, bottom: 40 };

// What the legend explains: one row for each way a run is drawn.
const LEGEND = [
  { key: "S", text: "simultaneous (both eyes)", stroke: STYLE_COLOURS.S },
  { key: "A", text: "alternating (eye to eye)", stroke: STYLE_COLOURS.A },
  { key: "duty", text: "duty other than 50 %", stroke: "#444", dash: "6 3" },
  { key: "brightness", text: "dimmer light", stroke: "#444", opacity: 0.35 },
  { key: "wave", text: "sine or triangle wave", stroke: "#444", dash: "1.5 2.5" },
  { key: "rest", text: "rest: a gap, the light dark", stroke: "#444", dash: "9 10 9" },
];

function element(name, attributes, parent) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

function scales(chart) {
  const low = Math.max(0.05, chart.lowest / 1.25);
  const high = Math.max(chart.highest * 1.25, low * 2);
  const length = Math.max(chart.real_ms, 1);
  const innerW = SIZE.width - SIZE.left - SIZE.right;
  const innerH = SIZE.height - SIZE.top - SIZE.bottom;
  return {
    length, low, high,
    x: (ms) => SIZE.left + (ms / length) * innerW,
    ms: (x) => Math.min(length, Math.max(0, ((x - SIZE.left) / innerW) * length)),
    y: (hz) => SIZE.top + innerH * (1 - (Math.log(hz) - Math.log(low)) / (Math.log(high) - Math.log(low))),
  };
}

function drawAxes(svg, s) {
  const innerRight = SIZE.width - SIZE.right;
  const bottom = SIZE.height - SIZE.bottom;
  for (const [letter, from, to, colour] of BANDS) {
    const top = s.y(Math.min(to, s.high));
    const lowest = s.y(Math.max(from, s.low));
    if (lowest <= top) continue;
    element("rect", { x: SIZE.left, y: top, width: innerRight - SIZE.left, height: lowest - top,
                      fill: colour, class: "band" }, svg);
    element("text", { x: innerRight - 4, y: top + 14, "text-anchor": "end", "font-size": 12,
                      fill: "#666" }, svg).textContent = letter;
  }
  for (const hz of [0.5, 1, 2, 4, 8, 13, 20, 30, 40, 60, 100, 200, 500]) {
    if (hz < s.low || hz > s.high) continue;
    element("line", { x1: SIZE.left - 4, x2: SIZE.left, y1: s.y(hz), y2: s.y(hz), stroke: "#444" }, svg);
    element("text", { x: SIZE.left - 6, y: s.y(hz) + 4, "text-anchor": "end", "font-size": 11 }, svg)
      .textContent = hz;
  }
  const minutes = s.length / 60000;
  const tick = [1, 2, 5, 10, 15, 30, 60, 120].find((m) => minutes / m <= 10) || 240;
  for (let m = 0; m <= minutes; m += tick) {
    const x = s.x(m * 60000);
    element("line", { x1: x, x2: x, y1: bottom, y2: bottom + 4, stroke: "#444" }, svg);
    element("text", { x, y: bottom + 16, "text-anchor": "middle", "font-size": 11 }, svg)
      .textContent = m;
  }
  element("text", { class: "axis-label", "data-axis": "x", x: SIZE.left + (innerRight - SIZE.left) / 2,
                    y: SIZE.height - 4, "text-anchor": "middle", "font-size": 12 }, svg)
    .textContent = "time (minutes)";
  element("text", { class: "axis-label", "data-axis": "y", x: 0, y: 0, "text-anchor": "middle",
                    "font-size": 12,
                    transform: `translate(14 ${SIZE.top + (bottom - SIZE.top) / 2}) rotate(-90)` }, svg)
    .textContent = "flash frequency (Hz, log scale)";
}

// One path for each stretch of runs alike (style, duty, brightness, wave and
// phase) with no gap between them: the light's frequency as a step line, a
// ramp as a sloping line, a rest as a gap; a duty other than 50 % dashed, a
// dimmer light fainter, a sine or triangle wave dotted; a wave or a phase
// named in the path's title, with the mean light over a cycle.
function drawRuns(svg, s, runs) {
  let path = null;
  let key = null;
  let end = null;
  let d = "";
  const finish = () => { if (path) path.setAttribute("d", d); };
  for (const run of runs) {
    const x0 = s.x(run.start_ms);
    const x1 = s.x(run.start_ms + run.length_ms);
    const y0 = s.y(run.frequency);
    const y1 = s.y(run.ramp ? run.to_frequency : run.frequency);
    const brightness = Math.round(run.brightness ?? 100);
    const duty = run.duty ?? 50;
    const wave = run.wave ?? "square";
    const phase = run.phase ?? 0;
    const runKey = `${run.style}/${duty}/${brightness}/${wave}/${phase}`;
    if (runKey !== key || run.start_ms !== end) {
      finish();
      key = runKey;
      const waved = wave !== "square";
      const attributes = { class: "run", fill: "none", stroke: STYLE_COLOURS[run.style] || "#000",
                           "stroke-width": 2, "data-style": run.style,
                           "stroke-opacity": Math.max(0.25, brightness / 100) };
      if (waved) {
        attributes["data-wave"] = wave;
        attributes["stroke-dasharray"] = "1.5 2.5";
      } else if (duty !== 50) {
        attributes["stroke-dasharray"] = "6 3";
      }
      path = element("path", attributes, svg);
      if (waved || phase !== 0) {
        const mean = Math.round(run.luminance ?? (duty * brightness) / 100);
        element("title", {}, path).textContent =
          `${wave} wave, phase ${phase}°, mean light ${mean} %`;
      }
      d = `M${x0.toFixed(2)},${y0.toFixed(2)}`;
    } else {
      d += `V${y0.toFixed(2)}`;
    }
    d += run.ramp ? `L${x1.toFixed(2)},${y1.toFixed(2)}` : `H${x1.toFixed(2)}`;
    end = run.start_ms + run.length_ms;
  }
  finish();
}

export function drawLegend(list) {
  list.textContent = "";
  for (const row of LEGEND) {
    const item = document.createElement("li");
    item.dataset.key = row.key;
    const swatch = element("svg", { width: 28, height: 10, "aria-hidden": "true" });
    element("line", { x1: 1, x2: 27, y1: 5, y2: 5, stroke: row.stroke, "stroke-width": 2,
                      "stroke-opacity": row.opacity ?? 1, ...(row.dash ? { "stroke-dasharray": row.dash } : {}) },
            swatch);
    item.append(swatch, " " + row.text);
    list.appendChild(item);
  }
}

// Draws chart into box; a click on it gives onPick the time there.
export function drawChart(box, chart, listenFrom, onPick) {
  box.textContent = "";
  if (!chart) return;
  const s = scales(chart);
  const svg = element("svg", { viewBox: `0 0 ${SIZE.width} ${SIZE.height}`,
                               preserveAspectRatio: "none", "data-runs": chart.runs.length }, box);
  drawAxes(svg, s);
  for (const step of chart.steps) {
    element("line", { x1: s.x(step.start_ms), x2: s.x(step.start_ms), y1: SIZE.top,
                      y2: SIZE.height - SIZE.bottom, stroke: "#bbb", "stroke-dasharray": "2 3" }, svg);
  }
  drawRuns(svg, s, chart.runs);
  element("line", { id: "cursor", x1: -10, x2: -10, y1: SIZE.top, y2: SIZE.height - SIZE.bottom,
                    stroke: "#111", "stroke-width": 2 }, svg);
  element("line", { id: "listen-mark", x1: s.x(listenFrom), x2: s.x(listenFrom), y1: SIZE.top,
                    y2: SIZE.height - SIZE.bottom, stroke: "#2a2", "stroke-width": 1.5 }, svg);
  svg.addEventListener("click", (event) => {
    const r = svg.getBoundingClientRect();
    onPick(Math.round(s.ms(((event.clientX - r.left) / r.width) * SIZE.width)));
  });
}

export function moveCursor(chart, ms) {
  const cursor = document.getElementById("cursor");
  if (!cursor || !chart) return;
  const x = scales(chart).x(ms);
  cursor.setAttribute("x1", x);
  cursor.setAttribute("x2", x);
}
