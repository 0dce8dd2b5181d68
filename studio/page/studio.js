// Pulsarion Studio's page: the editor, checked as you type; the chart and
// figures of the last good check (of the session that runs, while one runs);
// the sessions' files, with unsaved work kept, and the library to start
// from; listen, run, rehearse, stop, and the run's progress; the sound and
// the chart exported. api.js talks to the studio, chart.js draws, editor.js
// is the editor that knows the session language.
import { api, clock } from "./api.js";
import { chartPng, chartSvg, drawChart, drawLegend, moveCursor } from "./chart.js";
import { helpFor, makeEditor } from "./editor.js";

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
  sensitiveMs: 0, // of the editor's last good check
  language: null, // the statements the studio's reader knows
  editor: null, // editor.js's
  exportTimer: null,
};
const text = () => page.editor.getValue();

// ---- Unsaved work ----------------------------------------------------------

function modified() {
  return !page.readOnly && text() !== page.saved;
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
                                                       text: text() }));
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
  page.editor.setValue(draft.text);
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

function showErrors(errors) {
  const list = $("errors");
  list.textContent = "";
  for (const e of errors) {
    const item = document.createElement("li");
    item.textContent = e.line > 0 ? `${e.line}: ${e.message}` : e.message;
    item.dataset.line = e.line;
    list.appendChild(item);
  }
  page.editor.markErrors(errors);
}

// The statement under the cursor, explained from the reader's own table.
function showHelp() {
  const word = page.editor.statementAtCursor();
  const statement = helpFor(page.language, word);
  const help = $("help");
  help.dataset.statement = statement ? statement.word : "";
  $("help-form").textContent = statement ? statement.form
    : word ? `"${word}" is no statement.` : "Put the cursor on a statement to see what it does.";
  $("help-text").textContent = statement ? statement.help : "";
}

function showFigures(figures, sensitiveMs) {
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
  const warning = $("sensitive-warning");
  warning.hidden = !(sensitiveMs > 0);
  warning.textContent = sensitiveMs > 0
    ? `Warning: ${clock(sensitiveMs)} of this session flashes between 15 and 25 Hz, the band ` +
      "most likely to provoke a photosensitive seizure (hatched on the chart)."
    : "";
}

async function check() {
  const asked = ++page.checked;
  let answer;
  try {
    answer = await api("/api/check", text());
  } catch (e) {
    showErrors([{ line: 0, message: "the check failed: " + e.message }]);
    return;
  }
  if (asked !== page.checked) return; // a newer check is on its way
  showErrors(answer.errors);
  if (answer.errors.length === 0) {
    page.chart = answer.chart;
    page.figures = answer.figures;
    page.sensitiveMs = answer.sensitive_ms || 0;
    showChart();
  }
}

function edited() {
  clearTimeout(page.checkTimer);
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
  showFigures(run ? run.figures : page.figures, run ? run.sensitiveMs : page.sensitiveMs);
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

function opened(name, contents, readOnly, kind) {
  page.name = readOnly ? null : name;
  page.shown = name;
  page.readOnly = readOnly;
  page.kind = kind;
  page.saved = contents;
  page.editor.setValue(contents);
  page.editor.clearHistory();
  page.editor.setReadOnly(readOnly);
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
  showLibrary(answer.library || []);
}

// "New from...": the library's sessions, each opening as new unsaved work.
function showLibrary(library) {
  const list = $("library-list");
  list.textContent = "";
  for (const entry of library) {
    const item = document.createElement("li");
    item.dataset.name = entry.name;
    const name = document.createElement("button");
    name.type = "button";
    name.textContent = entry.name.replace(/\.session$/, "");
    const about = document.createElement("span");
    about.className = "about";
    about.textContent = entry.about;
    item.append(name, " ", about);
    name.addEventListener("click", () => newFrom(entry.name));
    list.appendChild(item);
  }
}

async function newFrom(name) {
  $("library").close();
  if (!mayLeaveWork(`Start a new session from ${name}`)) return;
  let file;
  try {
    file = await api(`/api/session?name=${encodeURIComponent(name)}&from=library`);
  } catch (e) {
    note(`Not opened: ${e.message}`);
    return;
  }
  opened(null, file.text, false, "");
  page.shown = null;
  page.kind = ` (new, from the library's ${name})`;
  page.saved = ""; // work of its own, not yet saved
  showReport("", "", true);
  edited();
  note(`A new session from ${name}: save it under a name of your own.`);
}

// A name as the user typed it, ending in .session.
function sessionName(typed) {
  const name = (typed || "").trim();
  return !name || name.endsWith(".session") ? name : name + ".session";
}

// Saves the text as name: asNew refuses to replace another file unless the
// user agrees to it.
async function store(name, asNew, replace = false) {
  const contents = text();
  const query = `name=${encodeURIComponent(name)}${asNew ? "&new=yes" : ""}${replace ? "&replace=yes" : ""}`;
  try {
    await api(`/api/save?${query}`, contents);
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
  page.saved = contents;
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
    const sound = await api(`/api/listen?from_ms=${page.listenFrom}`, text());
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

// rehearse: on no device, the real player's engine and timing writing nowhere.
async function startRun(rehearse = false) {
  try {
    await api(rehearse ? "/api/run?rehearse=yes" : "/api/run", text());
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
  page.run = { id: p.run_id, title: p.title || "", chart: null, figures: [], sensitiveMs: 0 };
  try {
    const running = await api("/api/running");
    if (running.run_id === p.run_id && running.answer && running.answer.chart) {
      page.run.chart = running.answer.chart;
      page.run.figures = running.answer.figures;
      page.run.sensitiveMs = running.answer.sensitive_ms || 0;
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

// Which eyes the light is on, as a steady sign that changes with the run,
// never at the flashing's rate (the screen itself must not flash).
function showEyes(p) {
  const eyes = $("eyes");
  const style = p.state === "running" ? p.style || "" : "";
  eyes.dataset.style = style;
  $("eyes-text").textContent = style === "S" ? "both eyes together"
    : style === "A" ? "left and right in turn" : "";
}

function showProgress(p) {
  const wasRunning = page.running;
  page.running = p.state === "running";
  $("run").disabled = page.running;
  $("rehearse").disabled = page.running;
  $("stop").disabled = !page.running;
  $("progress").dataset.rehearsal = p.rehearsal ? "yes" : "no";
  showEyes(p);
  const line = $("progress-text");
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
    line.textContent = "Not running.";
    return;
  }
  if (p.state === "device-failed") {
    line.textContent = `Device failed: the light could not be driven, the run is over. ${p.problem || ""}`;
    return;
  }
  const parts = [];
  if (p.step) parts.push(`step ${p.step} of ${p.steps}`);
  if (p.frequency) parts.push(`${Number(p.frequency).toFixed(2)} Hz`);
  parts.push(`${clock(p.elapsed_ms)} gone`);
  if (length) parts.push(`${clock(Math.max(0, length - p.elapsed_ms))} left`);
  line.textContent = `${p.rehearsal ? "Rehearsal, on no device: " : ""}` +
    `${HEADS[p.state] || p.state}: ${parts.join(" · ")}` + (p.problem ? ` (${p.problem})` : "");
  if (page.running) moveCursor(page.run && page.run.chart ? page.run.chart : page.chart, p.elapsed_ms);
}

function followRuns() {
  const source = new EventSource("/api/progress");
  source.onmessage = (event) => showProgress(JSON.parse(event.data));
}

// ---- Export ---------------------------------------------------------------

// The name an exported file takes: the session's, else "session".
function exportName(suffix) {
  const base = (page.shown || "session").replace(/\.session$/, "").replace(/[^\w.-]+/g, "-");
  return `${base || "session"}.${suffix}`;
}

function download(href, name) {
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

function showExport(e) {
  const rendering = e.state === "rendering";
  $("export-bar").hidden = !rendering && e.state !== "done";
  $("export-cancel").hidden = !rendering;
  $("export-flac").disabled = rendering;
  $("export-wav").disabled = rendering;
  const share = e.real_ms ? Math.min(100, (100 * e.rendered_ms) / e.real_ms) : 0;
  $("export-progress").style.width = `${share}%`;
  $("export").dataset.state = e.state;
  $("export").dataset.rendered = e.rendered_ms;
  const what = (e.format || "").toUpperCase();
  $("export-text").textContent =
    rendering ? `Rendering the ${what}: ${clock(e.rendered_ms)} of ${clock(e.real_ms)} (${Math.floor(share)} %)`
    : e.state === "done" ? `The ${what} is ready (${(e.bytes / 1e6).toFixed(1)} MB).`
    : e.state === "failed" ? `The export failed: ${e.problem || ""}`
    : e.state === "cancelled" ? "The export was cancelled." : "";
}

function followExport(name) {
  clearTimeout(page.exportTimer);
  const look = async () => {
    let e;
    try {
      e = await api("/api/export");
    } catch (error) {
      $("export-text").textContent = `The export cannot be followed: ${error.message}`;
      return;
    }
    showExport(e);
    if (e.state === "rendering") {
      page.exportTimer = setTimeout(look, 300);
    } else if (e.state === "done") {
      download(`/api/export/file?id=${e.export_id}`, name);
    }
  };
  look();
}

async function exportSound(format) {
  try {
    showExport(await api(`/api/export?format=${format}`, text()));
  } catch (e) {
    $("export-text").textContent = `Not exported: ${e.message}`;
    return;
  }
  followExport(exportName(format));
}

async function exportChart(kind) {
  const box = $("chart");
  if (!box.querySelector("svg")) {
    $("export-text").textContent = "No chart to export: the session has errors.";
    return;
  }
  try {
    const blob = kind === "svg" ? new Blob([chartSvg(box)], { type: "image/svg+xml" })
                                : await chartPng(box);
    const url = URL.createObjectURL(blob);
    download(url, exportName(kind));
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    $("export-text").textContent = `The chart is saved as ${exportName(kind)}.`;
  } catch (e) {
    $("export-text").textContent = `The chart was not exported: ${e.message}`;
  }
}

// ---- Start ----------------------------------------------------------------

async function start() {
  try {
    page.language = await api("/api/language");
  } catch (e) {
    page.language = null; // a plain text box, and the checks as before
  }
  page.editor = makeEditor($("editor"), page.language);
  document.body.dataset.editor = page.editor.kind;
  page.editor.onChange(edited);
  page.editor.onCursor(showHelp);
  $("undo").addEventListener("click", () => { page.editor.undo(); page.editor.focus(); });
  $("redo").addEventListener("click", () => { page.editor.redo(); page.editor.focus(); });
  $("new").addEventListener("click", () => {
    if (mayLeaveWork("Start a new session")) {
      opened(null, NEW_SESSION, false, "");
      showReport("", "", true);
    }
  });
  $("new-from").addEventListener("click", () => $("library").showModal());
  $("copy").addEventListener("click", () => {
    const contents = text();
    opened(null, contents, false, "");
    page.saved = ""; // a copy is unsaved work
    edited();
  });
  $("save").addEventListener("click", save);
  $("save-as").addEventListener("click", saveAs);
  $("rename").addEventListener("click", () => rename());
  $("listen").addEventListener("click", listen);
  $("run").addEventListener("click", run);
  $("rehearse").addEventListener("click", () => startRun(true));
  $("stop").addEventListener("click", () => api("/api/stop", "").catch(() => {}));
  $("export-flac").addEventListener("click", () => exportSound("flac"));
  $("export-wav").addEventListener("click", () => exportSound("wav"));
  $("export-cancel").addEventListener("click", () => api("/api/export/cancel", "").then(showExport).catch(() => {}));
  $("export-svg").addEventListener("click", () => exportChart("svg"));
  $("export-png").addEventListener("click", () => exportChart("png"));
  window.addEventListener("resize", showChart);
  // The colours follow the desktop's scheme, also when it changes.
  if (window.matchMedia) {
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
      drawLegend($("legend"));
      showChart();
    });
  }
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
    page.editor.setValue("");
    page.saved = "";
    showName();
  }
  listSessions();
  followRuns();
  document.body.dataset.ready = "yes";
}

start();
