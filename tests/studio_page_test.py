#!/usr/bin/python3
"""The studio's page in a real browser: headless Chromium driven by Selenium.

A session typed with a mistake on line 3 shows that line in `errors`; mended,
the chart shows its runs and `figures` the real length that `player --check`
gives; Run on the stand-in parallel port moves `progress` and the port log
fills with the session's writes; Stop leaves the port's last write dark.
A screenshot of the page is saved in OUT_DIR.

Exits 77 (skipped) where Chromium, its driver or Selenium is missing.
"""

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
    studio = subprocess.Popen([os.path.join(BIN, "pulsarion-studio"), "--no-browser", "--port", "0",
                               "--dir", sessions], stdout=subprocess.PIPE, env=env, text=True)
    driver = None
    try:
        url = studio.stdout.readline().strip()
        if not re.fullmatch(r"http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}", url):
            sys.exit("FAILED: the studio's first line is no address: " + repr(url))
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + os.path.join(work, "chromium"),
                     "--window-size=1280,900"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        driver.get(url)
        wait_for(driver, "its script running", lambda d: d.find_element(By.TAG_NAME, "body")
                 .get_attribute("data-ready") == "yes")

        editor = driver.find_element(By.ID, "editor")
        editor.send_keys(BAD)
        errors = wait_for(driver, "the error on line 3", lambda d: [
            e.text for e in d.find_elements(By.CSS_SELECTOR, "#errors li")] or None)
        if len(errors) != 1 or not errors[0].startswith("3: "):
            sys.exit("FAILED: errors lists %r, not one error on line 3" % errors)
        marked = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#gutter .bad")]
        if marked != ["3"]:
            sys.exit("FAILED: the editor marks lines %r, not line 3" % marked)

        editor.send_keys(Keys.CONTROL, "a")
        editor.send_keys(Keys.DELETE)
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

        driver.find_element(By.ID, "run").click()
        wait_for(driver, "the warning", lambda d: d.find_element(By.ID, "warning").is_displayed())
        driver.find_element(By.ID, "warning-confirm").click()
        progress = driver.find_element(By.ID, "progress")
        wait_for(driver, "the run going", lambda d: progress.get_attribute("data-state") == "running")
        first = int(progress.get_attribute("data-elapsed"))
        wait_for(driver, "progress moving", lambda d:
                 int(progress.get_attribute("data-elapsed")) >= first + 1500)
        wait_for(driver, "the port written", lambda d: len(port_data_writes(log)) > 10)
        text = driver.find_element(By.ID, "progress-text").text
        if "step 1 of 2" not in text or "10.00 Hz" not in text:
            sys.exit("FAILED: progress shows %r" % text)
        driver.save_screenshot(os.path.join(OUT_DIR, "studio.png"))

        driver.find_element(By.ID, "stop").click()
        wait_for(driver, "the run stopped", lambda d: progress.get_attribute("data-state") == "stopped")
        writes = port_data_writes(log)
        if not writes or writes[-1] != 0:
            sys.exit("FAILED: after Stop the port's last data write is %s, not dark (0x00)"
                     % (hex(writes[-1]) if writes else "missing"))
        print("studio page: errors, chart, figures, run, progress and stop as expected; "
              "screenshot in " + os.path.join(OUT_DIR, "studio.png"))
    finally:
        if driver is not None:
            driver.quit()
        studio.terminate()
        studio.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


main()
