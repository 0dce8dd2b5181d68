// The session editor: Debian's CodeMirror (served by the studio from this
// machine) taught the session language the studio gives (/api/language,
// the session reader's own statement table): statements highlighted, the
// errors of the last check marked on their lines, completion of statement
// words and of the words that follow them (Ctrl-Space, or as a word is
// begun), the statement under the cursor explained, undo and redo. Without
// CodeMirror the plain text box stays, and the page works all the same.

const MODE = "pulsarion-session";

// The language as the page uses it: each statement by its word.
function statementsOf(language) {
  const byWord = new Map();
  for (const s of (language && language.statements) || []) byWord.set(s.word, s);
  return byWord;
}

// The words that may stand at word `index` (from 0) of a statement.
function wordsAt(statement, index, language) {
  if (!statement) return [];
  if (index === 1 && statement.choices.length) return statement.choices;
  const styleAt = { strobe: 3, slip: 4, ramp: 4 }[statement.word];
  if (index === styleAt) return language.styles;
  if (index === 2 && statement.form.includes("[over DURATION]")) return ["over"];
  return [];
}

function defineMode(CodeMirror, language) {
  const statements = statementsOf(language);
  const styles = new Set(language.styles.map((w) => w.toLowerCase()));
  CodeMirror.defineMode(MODE, () => ({
    startState: () => ({ index: 0, statement: null }),
    token(stream, state) {
      if (stream.sol()) {
        state.index = 0;
        state.statement = null;
      }
      if (stream.eatSpace()) return null;
      if (stream.peek() === "#") {
        stream.skipToEnd();
        return "comment";
      }
      if (state.statement && state.statement.word === "title") {
        stream.eatWhile(/[^#]/);
        return "string";
      }
      stream.eatWhile(/[^\s#]/);
      const word = stream.current();
      const index = state.index++;
      if (index === 0) {
        state.statement = statements.get(word) || null;
        return state.statement ? "keyword" : "error";
      }
      if (wordsAt(state.statement, index, language).includes(word) ||
          styles.has(word.toLowerCase()) || word === "over") {
        return "atom";
      }
      if (/^[0-9]*\.?[0-9]+(hz|s|%)?$/i.test(word) || /^[0-9]+(:[0-9]{2}){1,2}$/.test(word)) {
        return "number";
      }
      return null;
    },
    lineComment: "#",
  }));
}

// The completions at the cursor: statement words at a line's start (shown
// with their forms), then the words that may follow. A word already typed
// whole is offered no more, so that Enter after it begins the next line.
function hints(CodeMirror, cm, language) {
  const statements = statementsOf(language);
  const cursor = cm.getCursor();
  const before = cm.getLine(cursor.line).slice(0, cursor.ch);
  if (before.includes("#")) return null;
  const partial = before.match(/[^\s]*$/)[0];
  const words = before.slice(0, before.length - partial.length).trim().split(/\s+/).filter(Boolean);
  const from = CodeMirror.Pos(cursor.line, cursor.ch - partial.length);
  const to = CodeMirror.Pos(cursor.line, cursor.ch);
  let list;
  if (words.length === 0) {
    list = [...statements.values()]
      .filter((s) => s.word.startsWith(partial) && s.word !== partial)
      .map((s) => ({ text: s.word + " ", displayText: s.form, word: s.word }));
  } else {
    const candidates = wordsAt(statements.get(words[0]), words.length, language);
    list = candidates
      .filter((w) => w.toLowerCase().startsWith(partial.toLowerCase()) &&
                     w.toLowerCase() !== partial.toLowerCase())
      .map((w) => ({ text: w + " ", displayText: w, word: w }));
  }
  return list.length ? { list, from, to } : null;
}

// A plain text box that does what the page asks of the editor, for a
// machine without CodeMirror.
function plainEditor(textarea) {
  return {
    kind: "plain",
    getValue: () => textarea.value,
    setValue: (text) => { textarea.value = text; },
    onChange: (call) => textarea.addEventListener("input", call),
    onCursor: (call) => textarea.addEventListener("keyup", call),
    statementAtCursor: () => {
      const start = textarea.value.lastIndexOf("\n", textarea.selectionStart - 1) + 1;
      return textarea.value.slice(start).split("\n")[0].split("#")[0].trim().split(/\s+/)[0] || "";
    },
    setReadOnly: (on) => { textarea.readOnly = on; },
    markErrors: () => {},
    clearHistory: () => {},
    undo: () => document.execCommand("undo"),
    redo: () => document.execCommand("redo"),
    focus: () => textarea.focus(),
  };
}

// The editor over textarea, knowing language.
export function makeEditor(textarea, language) {
  const CodeMirror = window.CodeMirror;
  if (!CodeMirror || !language) return plainEditor(textarea);
  defineMode(CodeMirror, language);
  const cm = CodeMirror.fromTextArea(textarea, {
    mode: MODE,
    lineNumbers: true,
    gutters: ["errors", "CodeMirror-linenumbers"],
    indentWithTabs: false,
    extraKeys: {
      "Ctrl-Space": (editor) => editor.showHint({ completeSingle: false }),
    },
    // Tab (or a click) takes the word chosen; Enter always begins a new line,
    // however fast it follows the word.
    hintOptions: {
      hint: (editor) => hints(CodeMirror, editor, language),
      completeSingle: false,
      // Kept up to date here, at once: the add-on's own update waits for the
      // next frame, and takes an Enter typed meanwhile for a choice.
      updateOnCursorActivity: false,
      customKeys: {
        Up: (editor, menu) => menu.moveFocus(-1),
        Down: (editor, menu) => menu.moveFocus(1),
        PageUp: (editor, menu) => menu.moveFocus(-menu.menuSize() + 1, true),
        PageDown: (editor, menu) => menu.moveFocus(menu.menuSize() - 1, true),
        Tab: (editor, menu) => menu.pick(),
        Esc: (editor, menu) => menu.close(),
      },
    },
  });
  // Completion offers itself as a word is begun, and follows the cursor.
  cm.on("inputRead", (editor, change) => {
    if (change.origin === "+input" && /^[A-Za-z]$/.test(change.text[0]) &&
        !(editor.state.completionActive)) {
      editor.showHint({ completeSingle: false });
    }
  });
  cm.on("cursorActivity", (editor) => {
    const active = editor.state.completionActive;
    if (!active) return;
    const offered = hints(CodeMirror, editor, language);
    // Closed when nothing fits, or at a word not yet begun (a new line).
    if (editor.somethingSelected() || !offered || offered.from.ch === offered.to.ch) {
      active.close();
    } else {
      editor.showHint({ completeSingle: false });
    }
  });
  // The text box under it keeps the text, for whoever reads the page.
  cm.on("change", () => cm.save());
  let marked = [];
  return {
    kind: "codemirror",
    cm,
    getValue: () => cm.getValue(),
    setValue: (text) => { cm.setValue(text); cm.save(); },
    onChange: (call) => cm.on("change", (editor, change) => { if (change.origin !== "setValue") call(); }),
    onCursor: (call) => cm.on("cursorActivity", call),
    statementAtCursor: () => cm.getLine(cm.getCursor().line).split("#")[0].trim().split(/\s+/)[0] || "",
    setReadOnly: (on) => cm.setOption("readOnly", on),
    markErrors(errors) {
      cm.operation(() => {
        cm.clearGutter("errors");
        for (const line of marked) cm.removeLineClass(line, "background", "bad-line");
        marked = [];
        for (const e of errors) {
          if (!(e.line > 0 && e.line <= cm.lineCount())) continue;
          const mark = document.createElement("span");
          mark.className = "error-mark";
          mark.dataset.line = e.line;
          mark.title = e.message;
          mark.textContent = "●";
          cm.setGutterMarker(e.line - 1, "errors", mark);
          cm.addLineClass(e.line - 1, "background", "bad-line");
          marked.push(e.line - 1);
        }
      });
    },
    clearHistory: () => cm.clearHistory(),
    undo: () => cm.undo(),
    redo: () => cm.redo(),
    focus: () => cm.focus(),
  };
}

// What the help panel says of a statement word: its form and what it does.
export function helpFor(language, word) {
  return statementsOf(language).get(word) || null;
}
