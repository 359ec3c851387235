#!/usr/bin/env python3
"""pelk --dap through the real binary: a debug session stepping through a script and an included file,
a pause and a stop of a running loop, a failing script's report and status, and malformed input
answered with errors while the adapter goes on serving.
    debug_adapter_test.py PELK"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import unittest

PELK = os.path.realpath(sys.argv.pop(1))
WAIT = 30  # seconds for any one message; a hang fails the test instead of stalling the suite

MAIN = """x = 1
print("args %args[0]% %args[1]%")
y = twice(%x%)
print("y=%y%")
print("done")
$include(lib.plk)
"""
LIB = """function twice(v)
    local(w)
    w = (%v% * 2)
    return(%w%)
end
"""


class Adapter:
    """pelk --dap in a folder of its own; a thread reads its messages into a queue."""

    def __init__(self, files):
        self.folder = tempfile.TemporaryDirectory()
        for name, text in files.items():
            with open(os.path.join(self.folder.name, name), "w") as f:
                f.write(text)
        env = dict(os.environ, HOME=self.folder.name, XDG_CONFIG_HOME=self.folder.name, TZ="UTC")
        self.process = subprocess.Popen([PELK, "--dap"], cwd=self.folder.name, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.messages = queue.Queue()
        self.seen = []
        self.waiting = []
        self.seq = 0
        threading.Thread(target=self._read, daemon=True).start()

    def path(self, name):
        return os.path.join(os.path.realpath(self.folder.name), name)

    def _read(self):
        out = self.process.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    self.messages.put(None)
                    return
                if not line.strip():
                    break
                key, _, value = line.partition(b":")
                if key.strip().lower() == b"content-length":
                    length = int(value)
            self.messages.put(json.loads(out.read(length)))

    def write(self, raw):
        self.process.stdin.write(raw)
        self.process.stdin.flush()

    def frame(self, body):
        self.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def send(self, command, arguments=None):
        self.seq += 1
        self.frame(json.dumps({"seq": self.seq, "type": "request", "command": command,
                               "arguments": arguments or {}}).encode())
        return self.seq

    def next_message(self, what):
        try:
            message = self.messages.get(timeout=WAIT)
        except queue.Empty:
            raise AssertionError(f"no {what} within {WAIT} s; seen: {self.seen[-5:]}")
        if message is None:
            raise AssertionError(f"the adapter ended before {what}; seen: {self.seen[-5:]}")
        self.seen.append(message)
        return message

    def wait_for(self, what, test):
        """The first message, read or set aside earlier, that passes the test: events and responses
        interleave, so an event may come before the response to the request that caused it."""
        for k, message in enumerate(self.waiting):
            if test(message):
                return self.waiting.pop(k)
        while True:
            message = self.next_message(what)
            if test(message):
                return message
            self.waiting.append(message)

    def event(self, name):
        return self.wait_for(f"the {name} event", lambda m: m.get("event") == name)["body"]

    def request(self, command, arguments=None, success=True):
        seq = self.send(command, arguments)
        response = self.wait_for(f"the answer to {command}", lambda m: m.get("type") == "response"
                                 and m.get("request_seq") == seq)
        assert response["success"] == success, f"{command}: {response}"
        return response if not success else response.get("body", {})

    def output(self):
        return "".join(m["body"]["output"] for m in self.seen
                       if m.get("event") == "output" and m["body"]["category"] == "stdout")

    def end(self):
        self.process.stdin.close()
        status = self.process.wait(timeout=WAIT)
        self.process.stdout.close()
        self.folder.cleanup()
        return status


def start(adapter, launch):
    adapter.request("initialize", {"adapterID": "pelk"})
    adapter.event("initialized")
    adapter.request("launch", launch)


def where(adapter):
    """The stack as [(frame name, file, line)], innermost first."""
    frames = adapter.request("stackTrace", {"threadId": 1})["stackFrames"]
    return [(f["name"], os.path.basename(f["source"]["path"]), f["line"]) for f in frames]


def variables(adapter, scope):
    scopes = {s["name"]: s["variablesReference"] for s in adapter.request("scopes", {"frameId": 0})["scopes"]}
    listed = adapter.request("variables", {"variablesReference": scopes[scope]})["variables"]
    return {v["name"]: v["value"] for v in listed}


class DebugAdapterTest(unittest.TestCase):
    def test_steps_through_calls_and_stops_at_breakpoints(self):
        adapter = Adapter({"main.plk": MAIN, "lib.plk": LIB})
        start(adapter, {"program": "main.plk", "args": ["a b", "c"], "stopOnEntry": True})
        placed = adapter.request("setBreakpoints", {"source": {"path": "main.plk"},
                                                    "breakpoints": [{"line": 5}]})["breakpoints"]
        self.assertEqual([(b["verified"], b["line"]) for b in placed], [(True, 5)])
        adapter.request("configurationDone")
        self.assertEqual(adapter.event("stopped")["reason"], "entry")
        self.assertEqual(where(adapter), [("main", "main.plk", 1)])
        self.assertEqual(adapter.request("threads")["threads"], [{"id": 1, "name": "script"}])
        # [command, stop reason, the stack after it]
        steps = [
            ("next", "step", [("main", "main.plk", 2)]),
            ("next", "step", [("main", "main.plk", 3)]),
            ("stepIn", "step", [("twice", "lib.plk", 1), ("main", "main.plk", 3)]),
            ("next", "step", [("twice", "lib.plk", 2), ("main", "main.plk", 3)]),
            ("next", "step", [("twice", "lib.plk", 3), ("main", "main.plk", 3)]),
            ("next", "step", [("twice", "lib.plk", 4), ("main", "main.plk", 3)]),
        ]
        for command, reason, stack in steps:
            adapter.request(command, {"threadId": 1})
            self.assertEqual(adapter.event("stopped")["reason"], reason, command)
            self.assertEqual(where(adapter), stack, command)
        self.assertEqual(variables(adapter, "Locals"), {"v": "1", "w": "2"})
        adapter.request("stepOut", {"threadId": 1})
        adapter.event("stopped")
        self.assertEqual(where(adapter), [("main", "main.plk", 3)])
        adapter.request("continue", {"threadId": 1})
        self.assertEqual(adapter.event("stopped")["reason"], "breakpoint")
        self.assertEqual(where(adapter), [("main", "main.plk", 5)])
        globals_ = variables(adapter, "Globals")
        self.assertEqual((globals_["x"], globals_["y"]), ("1", "2"))
        self.assertNotIn("v", globals_)
        adapter.request("continue", {"threadId": 1})
        self.assertEqual(adapter.event("exited"), {"exitCode": 0})
        adapter.event("terminated")
        self.assertEqual(adapter.output().replace("\r", ""), "args a b c\ny=2\ndone\n")
        adapter.request("disconnect")
        self.assertEqual(adapter.end(), 0)

    def test_pause_and_terminate_a_running_loop(self):
        adapter = Adapter({"loop.plk": "print(\"looping\")\ni = 0\nwhile (1)\n    ++i\nend\n"})
        start(adapter, {"program": "loop.plk"})
        adapter.request("configurationDone")
        adapter.wait_for("the loop", lambda m: m.get("event") == "output" and "looping" in m["body"]["output"])
        adapter.request("pause", {"threadId": 1})
        self.assertEqual(adapter.event("stopped")["reason"], "pause")
        self.assertIn(where(adapter)[0][2], (2, 3, 4, 5))  # wherever the request found it
        adapter.request("terminate")
        self.assertEqual(adapter.event("exited"), {"exitCode": 130})
        adapter.event("terminated")
        adapter.request("disconnect")
        self.assertEqual(adapter.end(), 0)

    def test_a_failing_script_run_without_debugging_reports_on_standard_error(self):
        adapter = Adapter({"fails.plk": "print(\"before\")\nfile.open(missing.txt)\n"})
        start(adapter, {"program": "fails.plk", "noDebug": True})
        adapter.request("setBreakpoints", {"source": {"path": "fails.plk"}, "breakpoints": [{"line": 1}]})
        adapter.request("configurationDone")
        self.assertEqual(adapter.event("exited"), {"exitCode": 1})
        self.assertFalse([m for m in adapter.seen if m.get("event") == "stopped"])
        errors = "".join(m["body"]["output"] for m in adapter.seen
                         if m.get("event") == "output" and m["body"]["category"] == "stderr")
        self.assertIn("Error 1 in 'file.open' (" + adapter.path("fails.plk") + " line 2)", errors)
        self.assertEqual(adapter.output().replace("\r", ""), "before\n")
        self.assertEqual(adapter.end(), 0)

    def test_malformed_input_is_answered_and_serving_goes_on(self):
        adapter = Adapter({"ok.plk": "print(1)\n"})
        body = lambda text: b"Content-Length: %d\r\n\r\n%s" % (len(text), text)
        request = lambda command, arguments=None: body(json.dumps(
            {"seq": 7, "type": "request", "command": command, "arguments": arguments or {}}).encode())
        # [what is sent, a part of the error's message]
        cases = [
            (b"Content-Length: x\r\n\r\n", "Malformed message header"),
            (b"Content-Type: text\r\n\r\n", "no Content-Length"),
            (body(b"{not json"), "not JSON"),
            (body(b"[1, 2]"), "not a request"),
            (body(b'{"type": "event", "seq": 3, "event": "x"}'), "not a request"),
            (request("frobnicate"), "Unknown command 'frobnicate'"),
            (request("launch"), "needs the script's path"),
            (request("launch", {"program": "missing.plk"}), "Unable to open the script 'missing.plk'"),
            (request("setBreakpoints", {"breakpoints": [{"line": 1}]}), "needs the source's path"),
            (request("stackTrace"), "not paused"),
            (request("continue"), "not paused"),
            (request("variables", {"variablesReference": 99}), "Unknown variablesReference"),
        ]
        for sent, message in cases:
            adapter.write(sent)
            answer = adapter.wait_for(f"the error for {sent!r}", lambda m: m.get("type") == "response")
            self.assertFalse(answer["success"], sent)
            self.assertIn(message, answer["message"], sent)
        # Still serving: a whole session follows, and the end of the input ends the adapter.
        start(adapter, {"program": "ok.plk"})
        adapter.request("configurationDone")
        self.assertEqual(adapter.event("exited"), {"exitCode": 0})
        self.assertEqual(adapter.end(), 0)


if __name__ == "__main__":
    unittest.main()
