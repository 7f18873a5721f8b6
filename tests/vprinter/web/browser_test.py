#!/usr/bin/env python3
"""The --http page in a real browser (Debian's headless Chromium, driven
through chromedriver): a receipt printed over TCP appears without a reload,
the receipt being printed grows, and paper-out clicked on the page changes
the DLE EOT reply over TCP. Saves a screenshot of the page.

    browser_test.py VPRINTER_BINARY ARTIFACT_DIR

Exit 77 (skipped) only when the browser or its driver is not installed.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

if not CHROMIUM or not DRIVER or webdriver is None:
    print("skipped: needs chromium, chromium-driver and python3-selenium (scripts/deps)", file=sys.stderr)
    sys.exit(77)

binary, artifacts = sys.argv[1], sys.argv[2]
os.makedirs(artifacts, exist_ok=True)

ESC, GS = b"\x1b", b"\x1d"


def receipt_head():
    return (ESC + b"@" + ESC + b"a\x01" + GS + b"!\x11" + ESC + b"E\x01" + b"CORNER CAFE\n" + GS + b"!\x00" +
            ESC + b"E\x00" + b"12 Mill Lane\n\n" + ESC + b"a\x00")


def receipt_rest():
    lines = [b"Flat white            3.20", b"Almond croissant      2.90", b"Sparkling water       1.80",
             b"", ESC + b"E\x01" + b"TOTAL                 7.90" + ESC + b"E\x00", b""]
    data = b"{B0042-171225"
    barcode = ESC + b"a\x01" + GS + b"h\x50" + GS + b"w\x02" + GS + b"H\x02" + GS + b"k\x49" + bytes([len(data)]) + data
    return b"\n".join(lines) + b"\n" + barcode + b"\n\nThank you!\n\n\n" + GS + b"V\x00"


def main():
    work = tempfile.mkdtemp(prefix="vprinter-browser-")
    printer = subprocess.Popen([binary, "--tcp", "0", "--http", "0", "--json", "--out", os.path.join(work, "out")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sys.stderr, text=True)
    driver = None
    try:
        address = printer.stdout.readline().strip()
        url = printer.stdout.readline().strip()
        assert url.startswith("http://127.0.0.1:"), (address, url)
        host, port = address.rsplit(":", 1)
        tcp = socket.create_connection((host, int(port)), timeout=10)

        def status(n):
            tcp.sendall(bytes([0x10, 0x04, n]))
            return tcp.recv(1)[0]

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1280,1000", "--hide-scrollbars"):
            options.add_argument(arg)
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        wait = WebDriverWait(driver, 20)
        driver.get(url)
        # The event stream is up once the page says so.
        wait.until(ec.text_to_be_present_in_element((By.ID, "link"), "live"))

        # The receipt being printed appears and grows as bytes arrive.
        tcp.sendall(receipt_head())
        wait.until(lambda d: "empty" not in d.find_element(By.ID, "current-box").get_attribute("class"))
        # Shown, not merely asked for (the page's own policy lets it load).
        wait.until(lambda d: d.execute_script("return document.getElementById('current').naturalWidth") == 576)

        # The cut receipt appears without a reload, with its text from its JSON.
        tcp.sendall(receipt_rest())
        card = wait.until(ec.presence_of_element_located((By.ID, "receipt-1")))
        wait.until(lambda d: "CORNER CAFE" in card.text)
        assert "barcode" in card.text, card.text
        wait.until(lambda d: "empty" in d.find_element(By.ID, "current-box").get_attribute("class"))

        # Paper-out clicked on the page is what the next DLE EOT 4 reports.
        before = status(4)
        assert before & 0x60 == 0, hex(before)
        driver.find_element(By.ID, "flag-paper-out").click()
        wait.until(lambda d: status(4) & 0x60 == 0x60)

        # Without paper nothing prints; paper back (clicked again), what waited
        # prints, not cut, for the picture.
        tcp.sendall(ESC + b"@" + b"Next order: 2 x espresso\n")
        assert status(4) & 0x60 == 0x60
        assert "empty" in driver.find_element(By.ID, "current-box").get_attribute("class")
        driver.find_element(By.ID, "flag-paper-out").click()
        wait.until(lambda d: "empty" not in d.find_element(By.ID, "current-box").get_attribute("class"))
        assert status(4) & 0x60 == 0
        wait.until(lambda d: d.execute_script("return document.getElementById('current').naturalHeight") > 0)
        wait.until(lambda d: d.execute_script(
            "return [...document.querySelectorAll('#receipt-1 img')].every(i => i.complete && i.naturalWidth > 0)"))
        shot = os.path.join(artifacts, "vprinter-web-page.png")
        driver.save_screenshot(shot)
        print("screenshot:", shot)
        tcp.close()
        return 0
    finally:
        if driver:
            driver.quit()
        printer.stdin.write("quit\n")
        printer.stdin.flush()
        try:
            status = printer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            printer.kill()
            status = "no exit within 10 s"
        shutil.rmtree(work, ignore_errors=True)
        if status != 0:
            print(f"the printer ended with {status}", file=sys.stderr)
            sys.exit(1)


sys.exit(main())
