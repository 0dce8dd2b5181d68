#!/usr/bin/python3
"""The studio's page in a real browser: headless Chromium driven by Selenium.

A session typed with a mistake on line 3 shows that line in `errors`; mended,
the chart shows its runs, a legend and labelled axes, and `figures` the real
length that `player --check` gives, each figure once; Run on the stand-in
parallel port moves `progress` and the port log fills with the session's
writes; while it runs the chart stays the running session's, whatever the
editor holds; Stop leaves the port's last write dark. Unsaved text is marked,
asked about before New or another file, and survives a reload; Save As adds
.session and asks before it replaces a file; Rename renames. An .sbg file
shows the importer's report, and one that gives no session says so. A run
whose device fails says so, with the player's note.
The editor is the system's CodeMirror: completion offers `ramp` after `ra`
and Tab takes it, the help panel explains the statement under the cursor,
Undo takes an edit back; a session with sound gets its lanes under the
chart; a 40 Hz session counts its time in the gamma band and one at 20 Hz
is warned about; "New from..." opens each library session as new work that
checks clean; Rehearse moves the progress on no device, the port untouched,
and the sign of the eyes lit never flashes; the sound exports as a FLAC file
that libsndfile reads, the chart as SVG and PNG; a dark desktop gets the
dark scheme.
Screenshots of the page are saved in OUT_DIR.

Exits 77 (skipped) where Chromium, its driver or Selenium is missing.
"""

import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
BIN = os.environ["PULSARION_BIN_DIR"]
FAKE_IEEE1284 = os.environ["FAKE_IEEE1284"]
OUT_DIR = os.environ.get("OUT_DIR", tempfile.gettempdir())
PATIENCE = 60  # seconds for anything the page should show

BAD = "title Typed in the studio\nstrobe 10 4:00 S\nslip 10 12 3:00 sideways\n"
GOOD = "title Typed in the studio\nstrobe 10 4:00 S\nslip 10 12 3:00 alternating\n"


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if CHROMIUM is None or DRIVER is None:
    skip("chromium and chromium-driver are not installed")
if any(c.isspace() for c in FAKE_IEEE1284):
    skip("the stand-in port's path has a blank, and the loader splits LD_PRELOAD at blanks")


def wait_for(driver, what, check):
    try:
        return WebDriverWait(driver, PATIENCE, poll_frequency=0.1).until(lambda d: check(d))
    except Exception:
        sys.exit("FAILED: the page never showed " + what)


def answer_alert(driver, accept=True, keys=None, needed=True):
    """Answers the page's confirm or prompt; with needed, fails when none comes."""
    try:
        alert = WebDriverWait(driver, PATIENCE if needed else 2).until(
            expected_conditions.alert_is_present())
    except Exception:
        if needed:
            sys.exit("FAILED: the page asked nothing")
        return None
    text = alert.text
    if keys is not None:
        alert.send_keys(keys)
    if accept:
        alert.accept()
    else:
        alert.dismiss()
    return text


def typing(driver):
    """Where keys go: the editor's own text area (CodeMirror's), else the text box."""
    boxes = driver.find_elements(By.CSS_SELECTOR, ".CodeMirror textarea")
    return boxes[0] if boxes else driver.find_element(By.ID, "editor")


def editor_text(driver):
    """The editor's text: the text box under it keeps it."""
    return driver.find_element(By.ID, "editor").get_attribute("value")


def clear_editor(driver):
    box = typing(driver)
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.DELETE)
    wait_for(driver, "an empty editor", lambda d: editor_text(d) == "")


def note_says(driver, what, start):
    return wait_for(driver, what, lambda d: d.find_element(By.ID, "saved").text.startswith(start))


def ready(driver):
    wait_for(driver, "its script running", lambda d: d.find_element(By.TAG_NAME, "body")
             .get_attribute("data-ready") == "yes")


def modified(driver):
    return driver.find_element(By.ID, "file-name").get_attribute("data-modified") == "yes"


def start_studio(sessions, env):
    studio = subprocess.Popen([os.path.join(BIN, "pulsarion-studio"), "--no-browser", "--port", "0",
                               "--dir", sessions], stdout=subprocess.PIPE, env=env, text=True)
    url = studio.stdout.readline().strip()
    if not re.fullmatch(r"http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}", url):
        studio.terminate()
        sys.exit("FAILED: the studio's first line is no address: " + repr(url))
    return studio, url


def unsaved_work(driver, url, sessions):
    """The modified mark, the questions before work is lost, the draft across a
    reload, Save As with .session added and a question before replacing, Rename."""
    driver.get(url)
    ready(driver)
    driver.find_element(By.ID, "new").click()
    answer_alert(driver, needed=False)  # the run's edits, from before
    wait_for(driver, "a new session", lambda d: not modified(d))
    editor = typing(driver)
    editor.send_keys(Keys.CONTROL, Keys.END)
    editor.send_keys("strobe 5 1:00 S\n")
    wait_for(driver, "the modified mark", modified)
    driver.find_element(By.ID, "new").click()
    asked = answer_alert(driver, accept=False)
    if "unsaved changes" not in asked:
        sys.exit("FAILED: New asked %r" % asked)
    if "strobe 5 1:00 S" not in editor_text(driver):
        sys.exit("FAILED: New threw the unsaved text away though told not to")
    driver.refresh()
    answer_alert(driver, needed=False)  # leaving the page, if the browser asks
    ready(driver)
    editor = typing(driver)
    if "strobe 5 1:00 S" not in editor_text(driver) or not modified(driver):
        sys.exit("FAILED: the unsaved text did not survive the reload: %r" % editor_text(driver))
    note_says(driver, "the restored draft", "Restored the unsaved text")

    driver.find_element(By.ID, "save-as").click()
    answer_alert(driver, keys="first")
    note_says(driver, "the save", "Saved first.session.")
    saved = os.path.join(sessions, "first.session")
    with open(saved) as f:
        if "strobe 5 1:00 S" not in f.read():
            sys.exit("FAILED: first.session does not hold the text")
    if modified(driver):
        sys.exit("FAILED: still marked modified after the save")
    editor.send_keys("strobe 6 1:00 S\n")
    driver.find_element(By.ID, "save-as").click()
    answer_alert(driver, keys="first")
    asked = answer_alert(driver, accept=False)
    if "first.session is there already" not in asked:
        sys.exit("FAILED: Save As over a file asked %r" % asked)
    note_says(driver, "the save not made", "Not saved")
    with open(saved) as f:
        if "strobe 6" in f.read():
            sys.exit("FAILED: Save As replaced first.session though told not to")
    driver.find_element(By.ID, "save").click()  # the file's own: no question
    note_says(driver, "the save", "Saved first.session.")
    driver.find_element(By.ID, "rename").click()
    answer_alert(driver, keys="second")
    note_says(driver, "the rename", "Renamed first.session to second.session.")
    if os.path.exists(saved) or not os.path.exists(os.path.join(sessions, "second.session")):
        sys.exit("FAILED: the rename did not move first.session to second.session")
    if driver.find_element(By.ID, "file-name").text != "second.session":
        sys.exit("FAILED: the page names %r" % driver.find_element(By.ID, "file-name").text)
    editor.send_keys("# more\n")
    wait_for(driver, "the modified mark", modified)
    driver.find_element(By.CSS_SELECTOR, "#sessions li.built-in").click()
    answer_alert(driver, accept=False)
    if "# more" not in editor_text(driver):
        sys.exit("FAILED: opening another file threw the unsaved text away though told not to")
    driver.find_element(By.ID, "save").click()
    note_says(driver, "the save", "Saved second.session.")


def imported_files(driver, url, sessions):
    """An .sbg file shows the importer's report; one that gives no session says so."""
    with open(os.path.join(sessions, "broken.sbg"), "w") as f:
        f.write("this is no schedule\n")
    with open(os.path.join(sessions, "evening.sbg"), "w") as f:
        f.write("calm: 200+10/40\nNOW calm\n+00:02:00 off\noff: -\n")
    driver.get(url)
    ready(driver)
    before = editor_text(driver)
    item = wait_for(driver, "broken.sbg listed", lambda d: [
        e for e in d.find_elements(By.CSS_SELECTOR, "#sessions li.import") if e.text == "broken.sbg"])
    driver.get_log("browser")  # what came before
    item[0].click()
    report = driver.find_element(By.ID, "report")
    wait_for(driver, "the failed import's report", lambda d: report.is_displayed()
             and report.get_attribute("data-usable") == "no")
    head = driver.find_element(By.ID, "report-head").text
    if "broken.sbg gave no session" not in head or not driver.find_element(By.ID, "report-text").text:
        sys.exit("FAILED: the failed import shows %r" % head)
    if editor_text(driver) != before:
        sys.exit("FAILED: the editor changed on a failed import")
    uncaught = [e for e in driver.get_log("browser") if "Uncaught" in e.get("message", "")]
    if uncaught:
        sys.exit("FAILED: the page's script failed: %r" % uncaught)
    [e for e in driver.find_elements(By.CSS_SELECTOR, "#sessions li.import")
     if e.text == "evening.sbg"][0].click()
    wait_for(driver, "the import's report", lambda d: report.is_displayed()
             and report.get_attribute("data-usable") == "yes")
    wait_for(driver, "the imported session", lambda d: "strobe 10" in editor_text(d))


def device_fails(driver, work, sessions, env):
    """A run whose device cannot be opened says so on the page, with the note."""
    studio, url = start_studio(sessions, dict(env, FAKE_IEEE1284_PORTS=""))
    try:
        driver.get(url)
        ready(driver)
        clear_editor(driver)
        typing(driver).send_keys(GOOD)
        wait_for(driver, "the chart's runs", lambda d: d.find_elements(
            By.CSS_SELECTOR, "#chart svg path.run"))
        driver.find_element(By.ID, "run").click()
        wait_for(driver, "the warning", lambda d: d.find_element(By.ID, "warning").is_displayed())
        driver.find_element(By.ID, "warning-confirm").click()
        progress = driver.find_element(By.ID, "progress")
        wait_for(driver, "the device failed", lambda d:
                 progress.get_attribute("data-state") == "device-failed")
        text = driver.find_element(By.ID, "progress-text").text
        notes = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#notes li")]
        if not text.startswith("Device failed") or "no parallel port found" not in text:
            sys.exit("FAILED: a failed device shows %r" % text)
        if not notes or not notes[0].startswith("pulsarion: no parallel port found"):
            sys.exit("FAILED: the player's notes shown are %r" % notes)
    finally:
        studio.terminate()
        studio.wait(timeout=30)


def hints_shown(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".CodeMirror-hints li")]


def editing(driver):
    """Completion after "ra", Tab taking it; help for the statement under the
    cursor; Undo and Redo."""
    editor = typing(driver)
    editor.send_keys(Keys.CONTROL, Keys.END)
    editor.send_keys("ra")
    offered = wait_for(driver, "completion after 'ra'", lambda d: hints_shown(d) or None)
    if not offered or not offered[0].startswith("ramp"):
        sys.exit("FAILED: after 'ra' the editor offers %r" % offered)
    editor.send_keys(Keys.TAB)
    wait_for(driver, "ramp taken", lambda d: editor_text(d).endswith("\nramp "))
    help_form = wait_for(driver, "help for ramp", lambda d: d.find_element(By.ID, "help-form").text
                         if d.find_element(By.ID, "help").get_attribute("data-statement") == "ramp"
                         else None)
    if help_form != "ramp FROM TO DURATION STYLE" or \
            "glide" not in driver.find_element(By.ID, "help-text").text:
        sys.exit("FAILED: the help for ramp is %r" % help_form)
    # Completion of a statement's words: the styles at a strobe's fourth word.
    editor.send_keys("10 20 30 al")
    offered = wait_for(driver, "the style offered", lambda d: hints_shown(d) or None)
    if offered != ["alternating"]:
        sys.exit("FAILED: at a style the editor offers %r" % offered)
    editor.send_keys(Keys.ESCAPE)
    before_undo = editor_text(driver)
    driver.find_element(By.ID, "undo").click()
    wait_for(driver, "the edit undone", lambda d: editor_text(d) != before_undo)
    driver.find_element(By.ID, "redo").click()
    wait_for(driver, "the edit redone", lambda d: editor_text(d) == before_undo)


def lanes_bands_and_warning(driver):
    """A session with sound gets its lanes; 40 Hz counts as gamma; time
    between 15 and 25 Hz brings a warning beside the figures."""
    clear_editor(driver)
    typing(driver).send_keys("timing exact\nsound isochronic\nnoise pink 10\nstrobe 40 2:00 S\n"
                             "carrier 300 over 1:00\nstrobe 20 1:00 A\n")
    wait_for(driver, "the sound's lanes", lambda d: len(d.find_elements(
        By.CSS_SELECTOR, "#chart svg g.lane")) == 4)
    for lane in ["brightness", "carrier", "volume", "noise"]:
        drawn = driver.find_elements(By.CSS_SELECTOR, '#chart g.lane[data-lane="%s"] .stretch' % lane)
        if not drawn:
            sys.exit("FAILED: the %s lane is not drawn" % lane)
    kinds = {e.get_attribute("data-kind") for e in driver.find_elements(
        By.CSS_SELECTOR, '#chart g.lane[data-lane="carrier"] .stretch')}
    if "isochronic" not in kinds:
        sys.exit("FAILED: the carrier lane's kinds are %r" % kinds)
    gamma = wait_for(driver, "the gamma figure", lambda d: [
        e.text for e in d.find_elements(By.CSS_SELECTOR, '#figures dd[data-figure="gamma"]')] or None)
    if gamma != ["0:02:00.000"]:
        sys.exit("FAILED: the gamma band holds %r, not the two minutes at 40 Hz" % gamma)
    if not driver.find_elements(By.CSS_SELECTOR, '#chart rect.band[data-band="γ"]') or \
            not driver.find_elements(By.CSS_SELECTOR, "#chart rect.sensitive"):
        sys.exit("FAILED: the chart has no gamma band or no 15 to 25 Hz stretch")
    warning = driver.find_element(By.ID, "sensitive-warning")
    if not warning.is_displayed() or "1:00" not in warning.text:
        sys.exit("FAILED: the warning beside the figures is %r" % warning.text)
    driver.save_screenshot(os.path.join(OUT_DIR, "studio-lanes.png"))
    clear_editor(driver)
    typing(driver).send_keys("strobe 10 1:00 S\n")
    wait_for(driver, "no warning for 10 Hz", lambda d: not d.find_element(
        By.ID, "sensitive-warning").is_displayed())
    if driver.find_elements(By.CSS_SELECTOR, '#chart g.lane[data-lane="carrier"]'):
        sys.exit("FAILED: a session without sound has sound lanes")


def rehearse(driver, log):
    """Rehearse: the progress moves on no device, the port untouched, and the
    sign of the eyes lit stays steady."""
    writes_before = len(port_data_writes(log))
    driver.find_element(By.ID, "rehearse").click()
    progress = driver.find_element(By.ID, "progress")
    wait_for(driver, "the rehearsal going", lambda d: progress.get_attribute("data-state")
             == "running" and progress.get_attribute("data-rehearsal") == "yes")
    first = int(progress.get_attribute("data-elapsed"))
    styles = set()
    deadline = time.time() + 2
    while time.time() < deadline:  # 10 Hz: 20 flashes, and the sign never changes
        styles.add(driver.find_element(By.ID, "eyes").get_attribute("data-style"))
        time.sleep(0.05)
    if styles != {"S"}:
        sys.exit("FAILED: the sign of the eyes lit showed %r during a steady run" % styles)
    wait_for(driver, "the rehearsal's progress moving", lambda d:
             int(progress.get_attribute("data-elapsed")) >= first + 1500)
    if not driver.find_element(By.ID, "progress-text").text.startswith("Rehearsal"):
        sys.exit("FAILED: a rehearsal shows %r" % driver.find_element(By.ID, "progress-text").text)
    driver.find_element(By.ID, "stop").click()
    wait_for(driver, "the rehearsal stopped", lambda d:
             progress.get_attribute("data-state") == "stopped")
    if len(port_data_writes(log)) != writes_before:
        sys.exit("FAILED: the rehearsal wrote to the port")


def new_from_library(driver, url):
    """"New from..." offers at least five library sessions; each opens as new
    unsaved work that checks clean, with its chart."""
    driver.get(url)
    ready(driver)
    driver.find_element(By.ID, "new").click()
    answer_alert(driver, needed=False)
    names = None
    for n in range(64):
        driver.find_element(By.ID, "new-from").click()
        dialog = driver.find_element(By.ID, "library")
        wait_for(driver, "the library", lambda d: dialog.is_displayed())
        entries = driver.find_elements(By.CSS_SELECTOR, "#library-list li")
        if names is None:
            names = [e.get_attribute("data-name") for e in entries]
            if len(names) < 5:
                sys.exit("FAILED: the library offers %r" % names)
        if n == len(names):
            driver.find_element(By.ID, "library-cancel").click()
            break
        entries[n].find_element(By.TAG_NAME, "button").click()
        answer_alert(driver, needed=False)  # the last one's text, unsaved
        wait_for(driver, names[n] + " opened", lambda d: "from the library's " + names[n]
                 in d.find_element(By.ID, "file-name").text)
        wait_for(driver, names[n] + " checked clean with its chart", lambda d:
                 not d.find_elements(By.CSS_SELECTOR, "#errors li") and
                 d.find_elements(By.CSS_SELECTOR, "#chart svg path.run"))
        if not modified(driver) or not editor_text(driver).startswith("# "):
            sys.exit("FAILED: %s did not open as new work with its comments" % names[n])
    driver.find_element(By.ID, "new").click()
    answer_alert(driver, needed=False)


def sndfile_frames(path):
    """Frames, rate, channels and format of a sound file, as libsndfile reads it."""
    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                    ("channels", ctypes.c_int), ("format", ctypes.c_int),
                    ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]
    library = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
    library.sf_open.restype = ctypes.c_void_p
    library.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    library.sf_close.argtypes = [ctypes.c_void_p]
    info = Info()
    handle = library.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        return None
    library.sf_close(handle)
    return info.frames, info.samplerate, info.channels, info.format & 0x0FFF0000


def downloaded(downloads, name):
    path = os.path.join(downloads, name)
    deadline = time.time() + PATIENCE
    while time.time() < deadline:
        if os.path.exists(path) and not os.path.exists(path + ".crdownload") and \
                os.path.getsize(path) > 0:
            return path
        time.sleep(0.2)
    sys.exit("FAILED: %s was never downloaded (%r)" % (name, os.listdir(downloads)))


def exports(driver, url, downloads):
    """The sound as FLAC, with its progress, read back by libsndfile; the
    chart as SVG and PNG."""
    driver.get(url)
    ready(driver)
    driver.find_element(By.ID, "new").click()
    answer_alert(driver, needed=False)
    clear_editor(driver)
    typing(driver).send_keys("sound binaural\nstrobe 10 40 S\nrest 5\nstrobe 6 20 A\n")
    wait_for(driver, "the chart", lambda d: d.find_elements(By.CSS_SELECTOR, "#chart svg path.run"))
    driver.find_element(By.ID, "export-flac").click()
    box = driver.find_element(By.ID, "export")
    wait_for(driver, "the export done", lambda d: box.get_attribute("data-state") == "done")
    if int(box.get_attribute("data-rendered")) < 65000:
        sys.exit("FAILED: the export's progress ends at %s ms" % box.get_attribute("data-rendered"))
    flac = downloaded(downloads, "session.flac")
    read = sndfile_frames(flac)
    if read is None or read[1:] != (48000, 2, 0x170000) or not 65 * 48000 <= read[0] < 67 * 48000:
        sys.exit("FAILED: libsndfile reads the FLAC as %r" % (read,))
    driver.find_element(By.ID, "export-svg").click()
    svg = downloaded(downloads, "session.svg")
    with open(svg, encoding="utf-8") as f:
        text = f.read()
    if "<svg" not in text or 'class="run"' not in text or 'data-lane="carrier"' not in text:
        sys.exit("FAILED: the exported SVG holds no chart")
    driver.find_element(By.ID, "export-png").click()
    png = downloaded(downloads, "session.png")
    with open(png, "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            sys.exit("FAILED: the exported PNG is no PNG")


def dark_scheme(driver, url):
    """A dark desktop gets the page and the chart in dark colours."""
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    try:
        driver.get(url)
        ready(driver)
        typing(driver).send_keys("strobe 10 1:00 S\n")
        wait_for(driver, "the dark chart", lambda d: d.find_elements(
            By.CSS_SELECTOR, '#chart svg[data-scheme="dark"]'))
        background = driver.execute_script(
            "return getComputedStyle(document.body).backgroundColor")
        channels = [int(c) for c in re.findall(r"[0-9]+", background)[:3]]
        if max(channels) > 80:
            sys.exit("FAILED: the dark scheme's page is %s" % background)
        driver.save_screenshot(os.path.join(OUT_DIR, "studio-dark.png"))
    finally:
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})


def port_data_writes(log):
    """The values written to the data register, in order."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [int(m.group(1), 16) for m in re.finditer(r"^data 0x0378 (0x[0-9a-f]{2})$",
                                                         f.read(), re.M)]


def main():
    work = tempfile.mkdtemp(prefix="pulsarion-studio-page.")
    sessions = os.path.join(work, "sessions")
    log = os.path.join(work, "port.log")
    env = dict(os.environ, LD_PRELOAD=FAKE_IEEE1284, FAKE_IEEE1284_PORTS="0x378",
               FAKE_IEEE1284_LOG=log, HOME=work)
    studio, url = start_studio(sessions, env)
    driver = None
    try:
        options = webdriver.ChromeOptions()
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + os.path.join(work, "chromium"),
                     "--window-size=1280,900"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
        driver.get(url)
        wait_for(driver, "its script running", lambda d: d.find_element(By.TAG_NAME, "body")
                 .get_attribute("data-ready") == "yes")

        if driver.find_element(By.TAG_NAME, "body").get_attribute("data-editor") != "codemirror":
            sys.exit("FAILED: the page has no CodeMirror editor (libjs-codemirror missing?)")
        editor = typing(driver)
        editor.send_keys(BAD)
        errors = wait_for(driver, "the error on line 3", lambda d: [
            e.text for e in d.find_elements(By.CSS_SELECTOR, "#errors li")] or None)
        if len(errors) != 1 or not errors[0].startswith("3: "):
            sys.exit("FAILED: errors lists %r, not one error on line 3" % errors)
        marked = wait_for(driver, "the mark on line 3", lambda d: [
            e.get_attribute("data-line") for e in d.find_elements(By.CSS_SELECTOR, ".error-mark")]
            or None)
        if marked != ["3"]:
            sys.exit("FAILED: the editor marks lines %r, not line 3" % marked)
        title = driver.find_element(By.CSS_SELECTOR, ".error-mark").get_attribute("title")
        if "sideways" not in title:
            sys.exit("FAILED: the mark on line 3 says %r" % title)
        bad_lines = driver.find_elements(By.CSS_SELECTOR, ".CodeMirror .bad-line")
        if len(bad_lines) != 1:
            sys.exit("FAILED: %d lines are shown as bad, not one" % len(bad_lines))
        editing(driver)

        clear_editor(driver)
        editor = typing(driver)
        editor.send_keys(GOOD)
        wait_for(driver, "the chart's runs", lambda d: d.find_elements(
            By.CSS_SELECTOR, "#chart svg path.run"))
        checked = os.path.join(work, "good.session")
        with open(checked, "w") as f:
            f.write(GOOD)
        report = subprocess.run([os.path.join(BIN, "player"), "--check", checked],
                                capture_output=True, text=True, check=True).stdout
        real_length = re.search(r"^real length: (.*)$", report, re.M).group(1)
        shown = wait_for(driver, "the real length in figures", lambda d: [
            e.text for e in d.find_elements(By.CSS_SELECTOR, '#figures dd[data-figure="real length"]')
            if e.text] or None)
        if shown != [real_length]:
            sys.exit("FAILED: figures shows real length %r, --check says %r" % (shown, real_length))
        if driver.find_elements(By.CSS_SELECTOR, "#errors li"):
            sys.exit("FAILED: errors are still listed for the mended session")
        runs = int(driver.find_element(By.CSS_SELECTOR, "#chart svg").get_attribute("data-runs"))
        if runs != 22:  # the strobe run, and the slip's 21 runs (20 steps of 0.1 Hz)
            sys.exit("FAILED: the chart has %d runs, not 22" % runs)
        legend = [e.get_attribute("data-key") for e in driver.find_elements(By.CSS_SELECTOR, "#legend li")]
        if legend != ["S", "A", "duty", "brightness", "wave", "rest", "sensitive", "binaural",
                      "isochronic", "off", "noise"]:
            sys.exit("FAILED: the legend explains %r" % legend)
        axes = sorted(e.text for e in driver.find_elements(By.CSS_SELECTOR, "#chart svg text.axis-label"))
        if axes != ["flash frequency (Hz, log scale)", "time (minutes)"]:
            sys.exit("FAILED: the axes are labelled %r" % axes)
        band = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#figures dt") if "25" in e.text]
        if band != ["15 to 25 Hz"]:
            sys.exit("FAILED: the time between 15 and 25 Hz is shown as %r" % band)

        lanes_bands_and_warning(driver)
        clear_editor(driver)
        typing(driver).send_keys(GOOD)
        wait_for(driver, "the chart's 22 runs", lambda d: d.find_elements(
            By.CSS_SELECTOR, '#chart svg[data-runs="22"]'))
        rehearse(driver, log)

        driver.find_element(By.ID, "run").click()
        wait_for(driver, "the warning", lambda d: d.find_element(By.ID, "warning").is_displayed())
        driver.find_element(By.ID, "warning-confirm").click()
        progress = driver.find_element(By.ID, "progress")
        wait_for(driver, "the run going", lambda d: progress.get_attribute("data-state") == "running"
                 and progress.get_attribute("data-rehearsal") == "no")
        first = int(progress.get_attribute("data-elapsed"))
        wait_for(driver, "progress moving", lambda d:
                 int(progress.get_attribute("data-elapsed")) >= first + 1500)
        wait_for(driver, "the port written", lambda d: len(port_data_writes(log)) > 10)
        text = driver.find_element(By.ID, "progress-text").text
        if "step 1 of 2" not in text or "10.00 Hz" not in text:
            sys.exit("FAILED: progress shows %r" % text)
        driver.save_screenshot(os.path.join(OUT_DIR, "studio.png"))
        # The editor changes while the run goes on; the chart stays the run's.
        caption = driver.find_element(By.ID, "chart-caption")
        wait_for(driver, "the chart of the running session", lambda d:
                 caption.get_attribute("data-showing") == "run")
        clear_editor(driver)
        typing(driver).send_keys("strobe 4 1:00 S\n")
        time.sleep(1)  # the check, 250 ms after the last key, has come back
        runs = int(driver.find_element(By.CSS_SELECTOR, "#chart svg").get_attribute("data-runs"))
        if runs != 22 or caption.get_attribute("data-showing") != "run":
            sys.exit("FAILED: while the run goes on the chart shows %d runs (%s)"
                     % (runs, caption.text))

        driver.find_element(By.ID, "stop").click()
        wait_for(driver, "the run stopped", lambda d: progress.get_attribute("data-state") == "stopped")
        wait_for(driver, "the editor's chart again", lambda d:
                 caption.get_attribute("data-showing") == "editor" and
                 d.find_element(By.CSS_SELECTOR, "#chart svg").get_attribute("data-runs") == "1")
        writes = port_data_writes(log)
        if not writes or writes[-1] != 0:
            sys.exit("FAILED: after Stop the port's last data write is %s, not dark (0x00)"
                     % (hex(writes[-1]) if writes else "missing"))
        unsaved_work(driver, url, sessions)
        imported_files(driver, url, sessions)
        new_from_library(driver, url)
        exports(driver, url, downloads)
        dark_scheme(driver, url)
        device_fails(driver, work, sessions, env)
        print("studio page: errors marked, completion, help, undo, chart, lanes, bands, warning, "
              "legend, figures, rehearsal, run, progress, stop, unsaved work, Save As, Rename, "
              "imports, the library, exports, the dark scheme and a failed device as expected; "
              "screenshots in " + OUT_DIR)
    finally:
        if driver is not None:
            driver.quit()
        studio.terminate()
        studio.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


main()
