"""What the example-server tests share: the engine running an example as a server on a free port of
127.0.0.1, and clients that are plain sockets with bounded waits."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """pelk EXAMPLE PORT [args...] in a copy of the examples folder; its standard output is collected."""

    def __init__(self, pelk, example, *args):
        self.work = tempfile.mkdtemp()
        folder = os.path.join(self.work, "examples")
        shutil.copytree(os.path.dirname(os.path.abspath(example)), folder)
        self.port = free_port()
        env = dict(os.environ, HOME=self.work, TMPDIR=self.work, XDG_CONFIG_HOME=self.work + "/config")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(
            [os.path.abspath(pelk), os.path.basename(example), str(self.port), *args], cwd=folder, env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.output = []
        self.errors = []
        self._readers = [threading.Thread(target=self._collect, args=(self.process.stdout, self.output)),
                         threading.Thread(target=self._collect, args=(self.process.stderr, self.errors))]
        for r in self._readers:
            r.daemon = True
            r.start()
        self.wait_listening()

    @staticmethod
    def _collect(stream, lines):
        for line in stream:
            lines.append(line.decode("utf-8", "replace").rstrip("\r\n"))

    def wait_listening(self, seconds=20):
        """Until the example says it listens (its first line): a probe connection would be a client."""
        deadline = time.monotonic() + seconds
        while not self.output:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                fail("the server did not start: %s" % "\n".join(self.errors))
            time.sleep(0.02)

    def alive(self):
        return self.process.poll() is None

    def wait_end(self, seconds=10):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        for r in self._readers:
            r.join(timeout=5)
        shutil.rmtree(self.work, ignore_errors=True)


def connect(port, timeout=10, receive_buffer=None):
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def reset(s):
    """Closes with a reset, as a browser that navigates away may."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    s.close()


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, file=sys.stderr)
    return condition


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def finish(server):
    server.stop()
    if failures and server.errors:
        print("server's standard error:\n" + "\n".join(server.errors), file=sys.stderr)
    sys.exit(1 if failures else 0)
