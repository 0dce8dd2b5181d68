// The chart of a session: the light's frequency over time as plain SVG, on a
// log axis with the bands shaded and the 15 to 25 Hz stretch marked, and
// under it lanes of the brightness and, for a session with sound, the
// carrier, the tones' volume and the noise; its legend; and the chart as a
// file (SVG or PNG). drawChart draws a chart answer (the check's "chart")
// into a box; moveCursor marks the run's time. The colours follow the
// desktop's scheme, light or dark, and are written into the drawing itself,
// so that an exported chart looks as the page does.

const SVG = "http://www.w3.org/2000/svg";
// Name, lower bound in Hz, light and dark shade.
const BANDS = [
  ["δ", 0, "#dde4f5", "#1f2a3f"],
  ["θ", 4, "#dcefe4", "#1d3528"],
  ["α", 8, "#f7f0d4", "#3a3520"],
  ["β", 13, "#f7dfd9", "#3e2722"],
  ["γ", 30, "#eadcf3", "#33243d"],
];
const SENSITIVE = [15, 25]; // Hz: the band most likely to provoke a seizure
const FREQUENCY_TICKS = [0.1, 0.2, 0.5, 1, 2, 3, 4, 6, 8, 10, 13, 15, 20, 25, 30, 40, 50, 60, 80,
                         100, 150, 200, 300, 500];
const PALETTES = {
  light: { background: "#ffffff", ink: "#222222", faint: "#666666", grid: "#bbbbbb",
           S: "#1b6ac9", A: "#d95f02", cursor: "#111111", listen: "#22aa22", hatch: "#c0392b",
           rest: "#e9e9e9", lane: "#444444", binaural: "#1b6ac9", isochronic: "#8e44ad",
           off: "#999999", white: "#7f8c8d", pink: "#d6336c", brown: "#8b5a2b" },
  dark: { background: "#1c1f24", ink: "#e6e6e6", faint: "#a0a0a0", grid: "#555a60",
          S: "#5aa2ff", A: "#ff9a4d", cursor: "#f2f2f2", listen: "#5fd35f", hatch: "#ff6b5b",
          rest: "#2a2e35", lane: "#cccccc", binaural: "#5aa2ff", isochronic: "#c39bd3",
          off: "#777777", white: "#bdc3c7", pink: "#ff7aa8", brown: "#c98d55" },
};
const WIDTH = 900;
const LEFT = 64;
const RIGHT = 44;
const TOP = 10;
const FREQUENCY_HEIGHT = 230;
const LANE_HEIGHT = 46;
const LANE_GAP = 14;
const AXIS = 40; // the time axis under the lanes

// The lanes under the frequency: the chart's key, its label, its unit, and
// the kinds a stretch may be of (each with its colour's name).
const LANES = [
  { key: "brightness", label: "brightness", unit: "%", fixed: [0, 100] },
  { key: "carrier", label: "carrier", unit: "Hz", sound: true },
  { key: "volume", label: "volume", unit: "%", fixed: [0, 100], sound: true },
  { key: "noise", label: "noise", unit: "%", fixed: [0, 100], sound: true },
];

// What the legend explains: one row for each way the chart draws something.
const LEGEND = [
  { key: "S", text: "simultaneous (both eyes)", colour: "S" },
  { key: "A", text: "alternating (eye to eye)", colour: "A" },
  { key: "duty", text: "duty other than 50 %", colour: "lane", dash: "6 3" },
  { key: "brightness", text: "dimmer light", colour: "lane", opacity: 0.35 },
  { key: "wave", text: "sine or triangle wave", colour: "lane", dash: "1.5 2.5" },
  { key: "rest", text: "rest: a gap, the light dark", colour: "rest", width: 8 },
  { key: "sensitive", text: "15 to 25 Hz: most likely to provoke a seizure", colour: "hatch", dash: "2 2" },
  { key: "binaural", text: "binaural beats", colour: "binaural" },
  { key: "isochronic", text: "isochronic pulses", colour: "isochronic" },
  { key: "off", text: "sound off", colour: "off" },
  { key: "noise", text: "noise: white, pink, brown", colour: "pink" },
];

export function palette() {
  const dark = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches;
  return PALETTES[dark ? "dark" : "light"];
}

function element(name, attributes, parent) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

function text(parent, content, attributes) {
  const t = element("text", { "font-family": "sans-serif", ...attributes }, parent);
  t.textContent = content;
  return t;
}

// The lanes a chart shows: the brightness always, the sound's when it sounds.
function shownLanes(chart) {
  return LANES.filter((lane) => !lane.sound || chart.sounds);
}

function layout(chart) {
  const lanes = shownLanes(chart);
  const laneTop = TOP + FREQUENCY_HEIGHT + LANE_GAP;
  const bottom = laneTop + lanes.length * (LANE_HEIGHT + LANE_GAP) - LANE_GAP;
  return { lanes, laneTop, bottom, height: bottom + AXIS };
}

function scales(chart, place) {
  const low = Math.max(0.05, chart.lowest / 1.25);
  const high = Math.max(chart.highest * 1.25, low * 2, 30);
  const length = Math.max(chart.real_ms, 1);
  const innerW = WIDTH - LEFT - RIGHT;
  return {
    length, low, high, place,
    x: (ms) => LEFT + (ms / length) * innerW,
    ms: (x) => Math.min(length, Math.max(0, ((x - LEFT) / innerW) * length)),
    y: (hz) => TOP + FREQUENCY_HEIGHT *
      (1 - (Math.log(hz) - Math.log(low)) / (Math.log(high) - Math.log(low))),
  };
}

// The time axis: minutes, or seconds for a short session, with ticks at a
// step that gives 6 to 15 of them, and a grid through every lane.
function drawTime(svg, s, colours) {
  const bottom = s.place.bottom;
  const minutes = s.length / 60000;
  const seconds = minutes < 2;
  const span = seconds ? s.length / 1000 : minutes;
  const step = [0.5, 1, 2, 5, 10, 15, 20, 30, 60, 120, 240].find((m) => span / m <= 15) || 480;
  for (let t = 0; t <= span + 1e-9; t += step) {
    const x = s.x(t * (seconds ? 1000 : 60000));
    element("line", { x1: x, x2: x, y1: TOP, y2: bottom, stroke: colours.grid,
                      "stroke-width": 0.5, "stroke-opacity": 0.5 }, svg);
    element("line", { x1: x, x2: x, y1: bottom, y2: bottom + 4, stroke: colours.ink }, svg);
    text(svg, String(Math.round(t * 10) / 10), { x, y: bottom + 16, "text-anchor": "middle",
                                                 "font-size": 11, fill: colours.ink });
  }
  text(svg, seconds ? "time (seconds)" : "time (minutes)",
       { class: "axis-label", "data-axis": "x", x: LEFT + (WIDTH - LEFT - RIGHT) / 2,
         y: s.place.height - 6, "text-anchor": "middle", "font-size": 12, fill: colours.ink });
}

function drawBands(svg, s, colours, dark) {
  const right = WIDTH - RIGHT;
  BANDS.forEach(([letter, from, lightShade, darkShade], i) => {
    const to = i + 1 < BANDS.length ? BANDS[i + 1][1] : Infinity;
    const top = s.y(Math.min(to, s.high));
    const lowest = s.y(Math.max(from, s.low));
    if (lowest <= top) return;
    element("rect", { x: LEFT, y: top, width: right - LEFT, height: lowest - top,
                      fill: dark ? darkShade : lightShade, class: "band", "data-band": letter }, svg);
    text(svg, letter, { x: right + 6, y: (top + lowest) / 2 + 4, "font-size": 12,
                        fill: colours.faint, class: "band-name" });
  });
  // The photosensitive stretch, hatched and named.
  const top = s.y(Math.min(SENSITIVE[1], s.high));
  const lowest = s.y(Math.max(SENSITIVE[0], s.low));
  if (lowest > top) {
    const defs = element("defs", {}, svg);
    const pattern = element("pattern", { id: "sensitive-hatch", width: 8, height: 8,
                                         patternUnits: "userSpaceOnUse",
                                         patternTransform: "rotate(45)" }, defs);
    element("line", { x1: 0, x2: 0, y1: 0, y2: 8, stroke: colours.hatch, "stroke-width": 1,
                      "stroke-opacity": 0.45 }, pattern);
    element("rect", { x: LEFT, y: top, width: right - LEFT, height: lowest - top,
                      fill: "url(#sensitive-hatch)", class: "sensitive" }, svg);
    text(svg, "15–25 Hz", { x: LEFT + 4, y: top + 12, "font-size": 10, fill: colours.hatch });
  }
  for (const hz of FREQUENCY_TICKS) {
    if (hz < s.low || hz > s.high) continue;
    const y = s.y(hz);
    element("line", { x1: LEFT - 4, x2: LEFT, y1: y, y2: y, stroke: colours.ink }, svg);
    text(svg, String(hz), { x: LEFT - 6, y: y + 4, "text-anchor": "end", "font-size": 10,
                            fill: colours.ink, class: "tick" });
  }
  text(svg, "flash frequency (Hz, log scale)",
       { class: "axis-label", "data-axis": "y", x: 0, y: 0, "text-anchor": "middle",
         "font-size": 12, fill: colours.ink,
         transform: `translate(14 ${TOP + FREQUENCY_HEIGHT / 2}) rotate(-90)` });
}

// The rests, from the steps the chart names: shaded across the lanes.
function drawRests(svg, s, chart, colours) {
  for (const step of chart.steps) {
    if (!String(step.statement || "").startsWith("rest ") || step.steps !== 1) continue;
    element("rect", { x: s.x(step.start_ms), y: TOP,
                      width: Math.max(1, s.x(step.start_ms + step.length_ms) - s.x(step.start_ms)),
                      height: s.place.bottom - TOP, fill: colours.rest, "fill-opacity": 0.6,
                      class: "rest" }, svg);
  }
}

// One path for each stretch of runs alike (style, duty, brightness, wave and
// phase) with no gap between them: the light's frequency as a step line, a
// ramp as a sloping line, a rest as a gap; a duty other than 50 % dashed, a
// dimmer light fainter, a sine or triangle wave dotted; a wave or a phase
// named in the path's title, with the mean light over a cycle.
function drawRuns(svg, s, runs, colours) {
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
      const attributes = { class: "run", fill: "none", stroke: colours[run.style] || colours.ink,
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

function laneColour(lane, kind, colours) {
  if (lane.key === "brightness") return colours.lane;
  if (lane.key === "noise") return kind === "off" ? colours.off : colours[kind] || colours.lane;
  return colours[kind] || colours.lane;
}

// A lane: its stretches as lines from each one's start value to its end
// value (merged stretches as the band from their lowest to their highest),
// on an axis from its lowest to its highest value.
function drawLane(svg, s, lane, stretches, top, colours) {
  const g = element("g", { class: "lane", "data-lane": lane.key,
                           "data-stretches": stretches.length }, svg);
  let low = lane.fixed ? lane.fixed[0] : Infinity;
  let high = lane.fixed ? lane.fixed[1] : -Infinity;
  if (!lane.fixed) {
    for (const st of stretches) { low = Math.min(low, st.lowest); high = Math.max(high, st.highest); }
    if (!isFinite(low)) { low = 0; high = 1; }
    const room = Math.max((high - low) * 0.15, 10);
    low = Math.max(0, low - room);
    high += room;
  }
  const y = (v) => top + LANE_HEIGHT * (1 - (v - low) / (high - low || 1));
  element("rect", { x: LEFT, y: top, width: WIDTH - LEFT - RIGHT, height: LANE_HEIGHT,
                    fill: "none", stroke: colours.grid, "stroke-width": 0.5 }, g);
  for (const v of [low, high]) {
    text(g, `${Math.round(v)}`, { x: LEFT - 6, y: y(v) + 4, "text-anchor": "end", "font-size": 10,
                                  fill: colours.ink, class: "tick" });
  }
  text(g, `${lane.label} (${lane.unit})`, { x: LEFT + 4, y: top + 11, "font-size": 10,
                                            fill: colours.faint, class: "lane-label" });
  for (const st of stretches) {
    const x0 = s.x(st.start_ms);
    const x1 = Math.max(x0 + 0.5, s.x(st.start_ms + st.length_ms));
    const colour = laneColour(lane, st.kind, colours);
    if (st.stretches > 1 && st.highest > st.lowest) {
      element("rect", { x: x0, y: y(st.highest), width: x1 - x0,
                        height: Math.max(1, y(st.lowest) - y(st.highest)), fill: colour,
                        "fill-opacity": 0.35, class: "stretch", "data-kind": st.kind || "" }, g);
    } else {
      element("line", { x1: x0, x2: x1, y1: y(st.from), y2: y(st.to), stroke: colour,
                        "stroke-width": 2, class: "stretch", "data-kind": st.kind || "" }, g);
    }
  }
}

export function drawLegend(list) {
  const colours = palette();
  list.textContent = "";
  for (const row of LEGEND) {
    const item = document.createElement("li");
    item.dataset.key = row.key;
    const swatch = element("svg", { width: 28, height: 10, "aria-hidden": "true" });
    element("line", { x1: 1, x2: 27, y1: 5, y2: 5, stroke: colours[row.colour],
                      "stroke-width": row.width || 2, "stroke-opacity": row.opacity ?? 1,
                      ...(row.dash ? { "stroke-dasharray": row.dash } : {}) }, swatch);
    item.append(swatch, " " + row.text);
    list.appendChild(item);
  }
}

// Draws chart into box; a click on it gives onPick the time there.
export function drawChart(box, chart, listenFrom, onPick) {
  box.textContent = "";
  if (!chart) return;
  const colours = palette();
  const dark = colours === PALETTES.dark;
  const place = layout(chart);
  const s = scales(chart, place);
  const svg = element("svg", { viewBox: `0 0 ${WIDTH} ${place.height}`,
                               width: WIDTH, height: place.height,
                               "data-runs": chart.runs.length, "data-scheme": dark ? "dark" : "light",
                               role: "img" }, box);
  element("rect", { x: 0, y: 0, width: WIDTH, height: place.height, fill: colours.background }, svg);
  drawBands(svg, s, colours, dark);
  drawRests(svg, s, chart, colours);
  drawTime(svg, s, colours);
  for (const step of chart.steps) {
    element("line", { x1: s.x(step.start_ms), x2: s.x(step.start_ms), y1: TOP,
                      y2: TOP + FREQUENCY_HEIGHT, stroke: colours.grid, "stroke-dasharray": "2 3" }, svg);
  }
  drawRuns(svg, s, chart.runs, colours);
  place.lanes.forEach((lane, i) => {
    drawLane(svg, s, lane, (chart.lanes && chart.lanes[lane.key]) || [],
             place.laneTop + i * (LANE_HEIGHT + LANE_GAP), colours);
  });
  element("line", { id: "cursor", x1: -10, x2: -10, y1: TOP, y2: place.bottom,
                    stroke: colours.cursor, "stroke-width": 2 }, svg);
  element("line", { id: "listen-mark", x1: s.x(listenFrom), x2: s.x(listenFrom), y1: TOP,
                    y2: place.bottom, stroke: colours.listen, "stroke-width": 1.5 }, svg);
  svg.addEventListener("click", (event) => {
    const r = svg.getBoundingClientRect();
    onPick(Math.round(s.ms(((event.clientX - r.left) / r.width) * WIDTH)));
  });
}

export function moveCursor(chart, ms) {
  const cursor = document.getElementById("cursor");
  if (!cursor || !chart) return;
  const x = scales(chart, layout(chart)).x(ms);
  cursor.setAttribute("x1", x);
  cursor.setAttribute("x2", x);
}

// The chart in box as an SVG file's text, the cursor left out.
export function chartSvg(box) {
  const svg = box.querySelector("svg");
  if (!svg) return null;
  const copy = svg.cloneNode(true);
  for (const id of ["cursor", "listen-mark"]) {
    const mark = copy.querySelector(`#${id}`);
    if (mark) mark.remove();
  }
  return '<?xml version="1.0" encoding="UTF-8"?>\n' + new XMLSerializer().serializeToString(copy);
}

// The same as a PNG, at twice the drawing's size: a promise of a Blob.
export function chartPng(box) {
  const source = chartSvg(box);
  if (!source) return Promise.reject(new Error("no chart"));
  const svg = box.querySelector("svg");
  const width = Number(svg.getAttribute("width")) * 2;
  const height = Number(svg.getAttribute("height")) * 2;
  return new Promise((resolve, reject) => {
    const image = new Image();
    const url = URL.createObjectURL(new Blob([source], { type: "image/svg+xml" }));
    image.onload = () => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      canvas.getContext("2d").drawImage(image, 0, 0, width, height);
      URL.revokeObjectURL(url);
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("no PNG"))), "image/png");
    };
    image.onerror = () => { URL.revokeObjectURL(url); reject(new Error("the chart did not draw")); };
    image.src = url;
  });
}
