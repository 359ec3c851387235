"""examples/web_server.plk in a real browser: headless chromium, driven through its DevTools protocol.
Pages render, a link is followed, a form posts and its answer shows, an escaped query comes back
escaped. Exits 77 (skipped) when no chromium can start.
    web_browser_test.py PELK EXAMPLE"""
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

import peers
from peers import check

SKIP = 77


class DevTools:
    """A minimal WebSocket client for one DevTools target: requests go out, answers come back by id."""

    def __init__(self, url):
        host, port, path = re.match(r"ws://([^:/]+):(\d+)(/.*)", url).groups()
        self.sock = socket.create_connection((host, int(port)), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key))
                          .encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            data = self.sock.recv(4096)
            if not data:
                raise OSError("the browser closed the DevTools connection")
            answer += data
        if b" 101 " not in answer.split(b"\r\n", 1)[0]:
            raise OSError("no WebSocket: %r" % answer[:100])
        self.pending = answer.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0

    def _read(self, n):
        while len(self.pending) < n:
            data = self.sock.recv(65536)
            if not data:
                raise OSError("the browser closed the DevTools connection")
            self.pending += data
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def _message(self):
        text = b""
        while True:
            first, second = self._read(2)
            length = second & 127
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            text += self._read(length)
            if first & 0x80:
                return json.loads(text)

    def call(self, method, **params):
        self.next_id += 1
        payload = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        while True:
            message = self._message()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise OSError("%s: %s" % (method, message["error"]))
                return message.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def wait_for(self, expression, seconds=15):
        """Polls until the expression is true in the page; its last value."""
        deadline = time.monotonic() + seconds
        while True:
            value = self.evaluate(expression)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.1)


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def start_browser(path, profile):
    args = [path, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--remote-debugging-port=0", "about:blank"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    browser = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    port = None
    # The browser writes its DevTools port into the profile once it listens.
    while time.monotonic() < deadline and browser.poll() is None:
        try:
            with open(os.path.join(profile, "DevToolsActivePort")) as f:
                port = int(f.readline())
                break
        except (OSError, ValueError):
            time.sleep(0.1)
    if port is None:
        browser.kill()
        browser.wait(10)
        return None, None
    for _ in range(100):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=5) as r:
                pages = [t for t in json.load(r) if t.get("type") == "page"]
            if pages:
                return browser, pages[0]["webSocketDebuggerUrl"]
        except OSError:
            pass
        time.sleep(0.1)
    browser.kill()
    browser.wait(10)
    return None, None


def run(page, base):
    page.call("Page.enable")
    page.call("Page.navigate", url=base + "/")
    check(page.wait_for("document.querySelector('h1') && document.querySelector('h1').textContent") == "It works",
          "the index page renders")
    page.evaluate("document.querySelector('a').click()")
    greeting = "document.querySelector('#greeting') && document.querySelector('#greeting').textContent"
    check(page.wait_for(greeting) == "Hello, World!", "the link leads to the greeting")

    # Escaped by the page: the text shows the characters, and no element was made of them.
    page.call("Page.navigate", url=base + "/hello.tsp?name=%3Cb%3Ebold%3C%2Fb%3E+%26+%22q%22")
    check(page.wait_for("location.search !== '' && " + greeting) == 'Hello, <b>bold</b> & "q"!',
          "an escaped query comes back as text")
    check(page.evaluate("document.querySelectorAll('#greeting *').length") == 0,
          "the query made no element of the page")

    page.evaluate("document.querySelector('#name').value = 'Ann & <i>'; document.querySelector('#send').click()")
    check(page.wait_for("location.search === '' && (" + greeting + ") === 'Hello, Ann & <i>!'"),
          "the posted form's answer shows: %r" % page.evaluate(greeting))


def main(pelk, example):
    chromium = find_chromium()
    if not chromium:
        print("no chromium on this machine: skipped")
        sys.exit(SKIP)
    profile = tempfile.mkdtemp()
    browser, url = start_browser(chromium, profile)
    if not browser:
        shutil.rmtree(profile, ignore_errors=True)
        print("chromium did not start: skipped")
        sys.exit(SKIP)
    server = peers.Server(pelk, example)
    try:
        run(DevTools(url), "http://127.0.0.1:%d" % server.port)
        check(server.alive(), "the server is still running")
    finally:
        browser.kill()
        browser.wait(10)
        shutil.rmtree(profile, ignore_errors=True)
        peers.finish(server)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
