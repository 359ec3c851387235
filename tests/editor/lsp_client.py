"""A small client of pelk --lsp for the tests and the benchmark: frames messages, keeps the
notifications it reads, and waits for answers with a bound."""
import json
import os
import select
import subprocess
import time


class LspClient:
    def __init__(self, pelk, cwd=None):
        self.process = subprocess.Popen([pelk, "--lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=cwd)
        self.buffer = b""
        self.notifications = []
        self.next_id = 0

    def send_raw(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message):
        body = json.dumps(message).encode()
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def notify(self, method, params=None):
        self.send({"jsonrpc": "2.0", "method": method, "params": params or {}})

    def request(self, method, params=None, timeout=10):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params or {}})
        return self.wait(lambda m: m.get("id") == self.next_id and "method" not in m, timeout)

    def wait(self, wanted, timeout=10):
        """The first message read from now on (or kept from before) that wanted accepts."""
        for i, message in enumerate(self.notifications):
            if wanted(message):
                return self.notifications.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            message = self.read(deadline)
            if message is None:
                raise TimeoutError("no message as wanted within %s s" % timeout)
            if wanted(message):
                return message
            self.notifications.append(message)

    def diagnostics(self, uri, timeout=10):
        return self.wait(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                         and m["params"]["uri"] == uri, timeout)["params"]["diagnostics"]

    def read(self, deadline):
        while True:
            header_end = self.buffer.find(b"\r\n\r\n")
            if header_end >= 0:
                headers = self.buffer[:header_end].decode().split("\r\n")
                length = next(int(h.split(":")[1]) for h in headers if h.lower().startswith("content-length"))
                end = header_end + 4 + length
                if len(self.buffer) >= end:
                    body, self.buffer = self.buffer[header_end + 4:end], self.buffer[end:]
                    return json.loads(body)
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.process.stdout], [], [], remaining)[0]:
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk

    def close(self, timeout=10):
        """Ends the input and gives the exit status and standard error."""
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        status = self.process.wait(timeout)
        return status, self.process.stderr.read().decode(errors="replace")
