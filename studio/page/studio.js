// Pulsarion Studio's page: the editor, checked as you type; the chart and
// figures of the last good check (of the session that runs, while one runs);
// the sessions' files, with unsaved work kept; listen, run, stop, and the
// run's progress. api.js talks to the studio, chart.js draws.
import { api, clock } from "./api.js";
import { drawChart, drawLegend, moveCursor } from "./chart.js";

const CHECK_DELAY_MS = 250; // after the last key
const DRAFT_KEY = "pulsarion-draft"; // the editor's unsaved text, in local storage
const NEW_SESSION = "title \nstrobe 10 1:00 S\n";

const $ = (id) => document.getElementById(id);
const page = {
  name: null, // the file in the sessions directory, or null for a new one (or a read-only one)
  shown: null, // the name shown: the file's, also a read-only one's
  readOnly: false,
  kind: "", // " (built in, read-only)" and the like
  saved: NEW_SESSION, // the text as opened or last saved: the editor differs from it when modified
  chart: null, // the editor's last good check
  figures: [],
  run: null, // while a run goes on: {id, title, chart, figures} of the session that runs
  checkTimer: null,
  checked: 0,
  listenFrom: 0,
  running: false,
};

// ---- Unsaved work ----------------------------------------------------------

function modified() {
  return !page.readOnly && $("editor").value !== page.saved;
}

function showName() {
  const name = $("file-name");
  name.textContent = (page.shown || "new session") + page.kind;
  name.dataset.modified = modified() ? "yes" : "no";
  document.title = (modified() ? "• " : "") + "Pulsarion Studio";
  $("rename").disabled = !page.name || page.readOnly;
}

// Keeps the unsaved text (or forgets it once saved), for a reload to find.
function keepDraft() {
  try {
    if (modified()) {
      localStorage.setItem(DRAFT_KEY, JSON.stringify({ name: page.name, saved: page.saved,
                                                       text: $("editor").value }));
    } else {
      localStorage.removeItem(DRAFT_KEY);
    }
  } catch (e) {
    // No local storage: the work is still asked about before it is left.
  }
}

function restoreDraft() {
  let draft = null;
  try {
    draft = JSON.parse(localStorage.getItem(DRAFT_KEY) || "null");
  } catch (e) {
    return false;
  }
  if (!draft || typeof draft.text !== "string") return false;
  page.name = typeof draft.name === "string" ? draft.name : null;
  page.shown = page.name;
  page.saved = typeof draft.saved === "string" ? draft.saved : "";
  $("editor").value = draft.text;
  note(`Restored the unsaved text of ${page.name || "a new session"} from before the page was left.`);
  return true;
}

// True when there is nothing unsaved, or the user lets it go.
function mayLeaveWork(doing) {
  if (!modified()) return true;
  return confirm(`${page.name || "The new session"} has unsaved changes. ${doing} and lose them?`);
}

function note(text) {
  $("saved").textContent = text;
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
    page.figures = answer.figures;
    showChart();
  }
}

function edited() {
  clearTimeout(page.checkTimer);
  drawGutter(new Set());
  showName();
  keepDraft();
  page.checkTimer = setTimeout(check, CHECK_DELAY_MS);
}

// ---- The chart: the editor's session, or the one that runs ----------------

function showChart() {
  const run = page.running && page.run && page.run.chart ? page.run : null;
  const caption = $("chart-caption");
  caption.dataset.showing = run ? "run" : "editor";
  caption.textContent = run
    ? `The chart and figures show the session that runs${run.title ? ` (${run.title})` : ""}; ` +
      "the editor's text is checked apart, its errors listed above."
    : "The chart and figures show the editor's session.";
  showFigures(run ? run.figures : page.figures);
  drawChart($("chart"), run ? run.chart : page.chart, page.listenFrom, (ms) => {
    page.listenFrom = ms;
    $("listen-from").textContent = `Listen plays two minutes from ${clock(ms)}.`;
    showChart();
  });
}

// ---- Sessions -------------------------------------------------------------

function showReport(name, report, usable, problem) {
  const box = $("report");
  box.hidden = !report && usable;
  box.dataset.usable = usable ? "yes" : "no";
  $("report-head").textContent = usable
    ? `What the importer said of ${name}:`
    : `${name} gave no session (${String(problem).replace(`${name}: `, "")}); ` +
      "the editor keeps what it had. What the importer said:";
  $("report-text").textContent = report || "";
}

function opened(name, text, readOnly, kind) {
  page.name = readOnly ? null : name;
  page.shown = name;
  page.readOnly = readOnly;
  page.kind = kind;
  page.saved = text;
  $("editor").value = text;
  $("editor").readOnly = readOnly;
  $("copy").hidden = !readOnly;
  $("save").disabled = readOnly;
  $("save-as").disabled = readOnly;
  page.listenFrom = 0;
  edited();
}

async function openFile(name, from) {
  if (!mayLeaveWork(`Open ${name}`)) return;
  const query = from ? `&from=${from}` : "";
  let file;
  try {
    file = await api(`/api/session?name=${encodeURIComponent(name)}${query}`);
  } catch (e) {
    if (from === "import") {
      showReport(name, e.answer && e.answer.report, false, e.message);
    } else {
      note(`Not opened: ${e.message}`);
    }
    return;
  }
  const kind = file.imported ? " (imported from .sbg, read-only)"
                             : file.read_only ? " (built in, read-only)" : "";
  opened(file.name, file.text, file.read_only, kind);
  if (file.imported) {
    showReport(name, file.report, true);
  } else {
    showReport(name, "", true);
  }
  note("");
}

async function listSessions() {
  let answer;
  try {
    answer = await api("/api/sessions");
  } catch (e) {
    note(`The sessions cannot be listed: ${e.message}`);
    return;
  }
  const list = $("sessions");
  list.textContent = "";
  // from: "" for the directory's own, "built-in", or "import" for a .sbg file.
  const add = (name, from) => {
    const item = document.createElement("li");
    item.textContent = name;
    if (from) item.className = from;
    item.addEventListener("click", () => openFile(name, from));
    list.appendChild(item);
  };
  answer.files.forEach((n) => add(n, ""));
  answer.built_in.forEach((n) => add(n, "built-in"));
  (answer.imported || []).forEach((n) => add(n, "import"));
}

// A name as the user typed it, ending in .session.
function sessionName(typed) {
  const name = (typed || "").trim();
  return !name || name.endsWith(".session") ? name : name + ".session";
}

// Saves the text as name: asNew refuses to replace another file unless the
// user agrees to it.
async function store(name, asNew, replace = false) {
  const text = $("editor").value;
  const query = `name=${encodeURIComponent(name)}${asNew ? "&new=yes" : ""}${replace ? "&replace=yes" : ""}`;
  try {
    await api(`/api/save?${query}`, text);
  } catch (e) {
    if (e.status === 409 && !replace && confirm(`${name} is there already. Replace it?`)) {
      return store(name, asNew, true);
    }
    note(`Not saved: ${e.message}`);
    return;
  }
  page.name = name;
  page.shown = name;
  page.kind = "";
  page.saved = text;
  showName();
  keepDraft();
  note(`Saved ${name}.`);
  listSessions();
}

async function saveAs() {
  const name = sessionName(prompt("Save as (.session is added):", page.name || "my.session"));
  if (name) await store(name, true);
}

async function save() {
  if (page.name) {
    await store(page.name, false);
  } else {
    await saveAs();
  }
}

async function rename(replace = false, asked = null) {
  const to = asked || sessionName(prompt(`Rename ${page.name} to:`, page.name));
  if (!to || to === page.name) return;
  const query = `name=${encodeURIComponent(page.name)}&to=${encodeURIComponent(to)}` +
                (replace ? "&replace=yes" : "");
  try {
    await api(`/api/rename?${query}`, "");
  } catch (e) {
    if (e.status === 409 && !replace && confirm(`${to} is there already. Replace it?`)) {
      return rename(true, to);
    }
    note(`Not renamed: ${e.message}`);
    return;
  }
  note(`Renamed ${page.name} to ${to}.`);
  page.name = to;
  page.shown = to;
  showName();
  keepDraft();
  listSessions();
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

// The check of the session that runs, once for each run.
async function followRunningSession(p) {
  if (page.run && page.run.id === p.run_id) {
    page.run.title = p.title || page.run.title;
    return;
  }
  page.run = { id: p.run_id, title: p.title || "", chart: null, figures: [] };
  try {
    const running = await api("/api/running");
    if (running.run_id === p.run_id && running.answer && running.answer.chart) {
      page.run.chart = running.answer.chart;
      page.run.figures = running.answer.figures;
    }
  } catch (e) {
    // The editor's chart stays.
  }
  showChart();
}

function showNotes(notes) {
  const list = $("notes");
  list.textContent = "";
  for (const line of notes || []) {
    const item = document.createElement("li");
    item.textContent = line;
    list.appendChild(item);
  }
}

const HEADS = { running: "Running", finished: "Finished", stopped: "Stopped", failed: "Failed",
                "device-failed": "Device failed" };

function showProgress(p) {
  const wasRunning = page.running;
  page.running = p.state === "running";
  $("run").disabled = page.running;
  $("stop").disabled = !page.running;
  const text = $("progress-text");
  const bar = $("progress-bar");
  const length = p.real_ms || 0;
  bar.style.width = length ? `${Math.min(100, (100 * p.elapsed_ms) / length)}%` : "0";
  $("progress").dataset.state = p.state;
  $("progress").dataset.elapsed = p.elapsed_ms;
  showNotes(p.notes);
  if (page.running) {
    followRunningSession(p);
  } else if (wasRunning) {
    showChart(); // the editor's again
  }
  if (p.state === "idle") {
    text.textContent = "Not running.";
    return;
  }
  if (p.state === "device-failed") {
    text.textContent = `Device failed: the light could not be driven, the run is over. ${p.problem || ""}`;
    return;
  }
  const parts = [];
  if (p.step) parts.push(`step ${p.step} of ${p.steps}`);
  if (p.frequency) parts.push(`${Number(p.frequency).toFixed(2)} Hz`);
  parts.push(`${clock(p.elapsed_ms)} gone`);
  if (length) parts.push(`${clock(Math.max(0, length - p.elapsed_ms))} left`);
  text.textContent = `${HEADS[p.state] || p.state}: ${parts.join(" · ")}` +
    (p.problem ? ` (${p.problem})` : "");
  if (page.running) moveCursor(page.run && page.run.chart ? page.run.chart : page.chart, p.elapsed_ms);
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
  $("new").addEventListener("click", () => {
    if (mayLeaveWork("Start a new session")) {
      opened(null, NEW_SESSION, false, "");
      showReport("", "", true);
    }
  });
  $("copy").addEventListener("click", () => {
    const text = editor.value;
    opened(null, text, false, "");
    page.saved = ""; // a copy is unsaved work
    edited();
  });
  $("save").addEventListener("click", save);
  $("save-as").addEventListener("click", saveAs);
  $("rename").addEventListener("click", () => rename());
  $("listen").addEventListener("click", listen);
  $("run").addEventListener("click", run);
  $("stop").addEventListener("click", () => api("/api/stop", "").catch(() => {}));
  window.addEventListener("resize", showChart);
  window.addEventListener("beforeunload", (event) => {
    if (modified()) {
      keepDraft();
      event.preventDefault();
      event.returnValue = "";
    }
  });
  drawLegend($("legend"));
  if (restoreDraft()) {
    edited();
  } else {
    editor.value = "";
    page.saved = "";
    showName();
  }
  drawGutter(new Set());
  listSessions();
  followRuns();
  document.body.dataset.ready = "yes";
}

start();
