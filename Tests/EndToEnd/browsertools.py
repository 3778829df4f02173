"""Drives Debian's chromium headless through its DevTools protocol, with the
standard library only: a minimal WebSocket client, page navigation, script
evaluation and screenshots. Every socket is a loopback one.

The browser is KELVANE_CHROMIUM when set, else the first chromium on PATH.
"""

import base64
import json
import os
import queue
import re
import secrets
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

START_TIMEOUT = 60.0
COMMAND_TIMEOUT = 60.0
STOP_TIMEOUT = 30.0

DEVTOOLS_LINE = re.compile(r"DevTools listening on (ws://127\.0\.0\.1:(\d+)/\S+)")


class BrowserError(AssertionError):
    pass


class BrowserTimeout(BrowserError):
    """The page did not answer in time: its script may be stuck."""


def FindChromium():
    """The browser's path, or None when there is none to run."""
    configured = os.environ.get("KELVANE_CHROMIUM", "")
    if configured:
        return configured if os.access(configured, os.X_OK) else None
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path is not None:
            return path
    return None


def RequireChromium():
    """The browser's path; raises when there is none: a class that needs a
    browser fails without one rather than being skipped."""
    chromium = FindChromium()
    if chromium is None:
        raise AssertionError("no chromium to run: scripts/setup.sh installs Debian's "
                             "chromium, or set KELVANE_CHROMIUM to a browser")
    return chromium


def StartClassBrowser(chromium, host, temp, url=None):
    """The browser of a test class that shares a host, on url when given.
    When it does not start, the host and its store folder are cleaned up
    before the error goes on: tearDownClass does not run then."""
    try:
        browser = Browser(chromium).__enter__()
        if url is not None:
            browser.Navigate(url)
        return browser
    except BaseException:
        host.Cleanup()
        temp.cleanup()
        raise


class _WebSocket:
    """Just enough of RFC 6455 for DevTools: masked text frames out,
    unfragmented or fragmented text frames in."""

    def __init__(self, url, timeout):
        parts = urllib.parse.urlsplit(url)
        if parts.hostname != "127.0.0.1":
            raise BrowserError("refusing a non-loopback DevTools address: %s" % url)
        self._socket = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(secrets.token_bytes(16)).decode("ascii")
        request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n" % (parts.path, parts.hostname,
                                                         parts.port, key))
        self._socket.sendall(request.encode("ascii"))
        self._buffer = b""
        header = self._ReadUntil(b"\r\n\r\n")
        if not header.startswith(b"HTTP/1.1 101"):
            raise BrowserError("the DevTools handshake failed: %r" % header[:200])

    def _ReadUntil(self, marker):
        while marker not in self._buffer:
            self._Fill()
        head, self._buffer = self._buffer.split(marker, 1)
        return head

    def _Fill(self):
        chunk = self._socket.recv(65536)
        if not chunk:
            raise BrowserError("the browser closed the DevTools connection")
        self._buffer += chunk

    def _Read(self, count):
        while len(self._buffer) < count:
            self._Fill()
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data

    def Send(self, text):
        payload = text.encode("utf-8")
        header = bytearray([0x81])
        if len(payload) < 126:
            header.append(0x80 | len(payload))
        elif len(payload) < 65536:
            header.append(0x80 | 126)
            header += struct.pack("!H", len(payload))
        else:
            header.append(0x80 | 127)
            header += struct.pack("!Q", len(payload))
        mask = secrets.token_bytes(4)
        masked = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
        self._socket.sendall(bytes(header) + mask + masked)

    def Receive(self):
        message = b""
        while True:
            first, second = self._Read(2)
            opcode = first & 0x0F
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._Read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._Read(8))[0]
            if second & 0x80:
                mask = self._Read(4)
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self._Read(length)))
            else:
                payload = self._Read(length)
            if opcode == 0x8:
                raise BrowserError("the browser closed the DevTools connection")
            if opcode in (0x9, 0xA):  # ping, pong: DevTools sends none, but be safe
                continue
            message += payload
            if first & 0x80:
                return message.decode("utf-8")

    def SetTimeout(self, seconds):
        self._socket.settimeout(seconds)

    def Close(self):
        try:
            self._socket.close()
        except OSError:
            pass


class Browser:
    """One headless chromium with one page, in a fresh profile folder."""

    def __init__(self, executable, width=1200, height=900):
        self.executable = executable
        self.width = width
        self.height = height
        self.profile = None
        self.process = None
        self._socket = None
        self._nextId = 0
        self._events = []
        self._stderr = queue.Queue()

    def Start(self):
        self.profile = tempfile.mkdtemp(prefix="kelvane-e2e-chromium-")
        command = [self.executable, "--headless", "--disable-gpu", "--disable-quic",
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + self.profile,
                   "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                   "--window-size=%d,%d" % (self.width, self.height)]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # chromium refuses to start as root otherwise
        command.append("about:blank")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self._ReadStderr, daemon=True).start()
        port = self._WaitForDevTools()
        target = self._PageTarget(port)
        self._socket = _WebSocket(target, COMMAND_TIMEOUT)
        self.Command("Page.enable")
        self.Command("Runtime.enable")
        return self

    def _ReadStderr(self):
        for raw in self.process.stderr:
            self._stderr.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._stderr.put(None)

    def _WaitForDevTools(self):
        deadline = time.monotonic() + START_TIMEOUT
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("chromium did not open DevTools; it said:\n" + "\n".join(seen))
            try:
                line = self._stderr.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise BrowserError("chromium ended before opening DevTools; it said:\n"
                                   + "\n".join(seen))
            seen.append(line)
            match = DEVTOOLS_LINE.search(line)
            if match is not None:
                return int(match.group(2))

    def _PageTarget(self, port):
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port,
                                    timeout=COMMAND_TIMEOUT) as answer:
            targets = json.loads(answer.read().decode("utf-8"))
        for target in targets:
            if target.get("type") == "page":
                return target["webSocketDebuggerUrl"]
        raise BrowserError("chromium shows no page target: %r" % targets)

    def Stop(self):
        if self._socket is not None:
            self._socket.Close()
            self._socket = None
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
            try:
                self.process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STOP_TIMEOUT)
            self.process.stderr.close()
            self.process = None
        if self.profile is not None:
            shutil.rmtree(self.profile, ignore_errors=True)
            self.profile = None

    def __enter__(self):
        try:
            return self.Start()
        except BaseException:
            self.Stop()
            raise

    def __exit__(self, *exception):
        self.Stop()
        return False

    # -- the protocol -------------------------------------------------------

    def Command(self, method, timeout=COMMAND_TIMEOUT, **params):
        self._nextId += 1
        commandId = self._nextId
        self._socket.Send(json.dumps({"id": commandId, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._socket.SetTimeout(max(0.1, deadline - time.monotonic()))
            try:
                message = json.loads(self._socket.Receive())
            except socket.timeout:
                break
            if message.get("id") == commandId:
                if "error" in message:
                    raise BrowserError("%s failed: %r" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self._events.append(message)
        raise BrowserTimeout("no answer to %s within %.0f s" % (method, timeout))

    def WaitForEvent(self, method):
        deadline = time.monotonic() + COMMAND_TIMEOUT
        while time.monotonic() < deadline:
            for index, event in enumerate(self._events):
                if event["method"] == method:
                    del self._events[index]
                    return event.get("params", {})
            message = json.loads(self._socket.Receive())
            if "method" in message:
                self._events.append(message)
        raise BrowserError("no %s event within %.0f s" % (method, COMMAND_TIMEOUT))

    def Navigate(self, url):
        """Opens url and returns once its load event has fired, that is once
        every image of the page has loaded or failed."""
        self._events.clear()
        result = self.Command("Page.navigate", url=url)
        if result.get("errorText"):
            raise BrowserError("navigating to %s failed: %s" % (url, result["errorText"]))
        self.WaitForEvent("Page.loadEventFired")

    def Evaluate(self, expression, timeout=COMMAND_TIMEOUT):
        """The JSON value of a script expression; promises are awaited. A page
        that does not answer within timeout seconds raises BrowserTimeout, and
        is of no further use."""
        result = self.Command("Runtime.evaluate", timeout=timeout, expression=expression,
                              returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise BrowserError("the script failed: %r" % result["exceptionDetails"])
        return result["result"].get("value")

    def Screenshot(self, path):
        """Saves the whole page, beyond the window, as a PNG."""
        result = self.Command("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        with open(path, "wb") as stream:
            stream.write(base64.b64decode(result["data"]))
