"""examples/chat_server.plk with four guests: one that reads everything, one that also talks, one that
never reads and one that resets its connection. The server drops the last two and keeps serving the
others, every line reaching each reader once and in order.
    chat_server_test.py PELK EXAMPLE"""
import socket
import sys
import threading
import time

import peers
from peers import check


class Guest:
    """A connection whose lines a thread collects."""

    def __init__(self, port):
        self.sock = peers.connect(port, timeout=30)
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = b""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                pending += data
                *complete, pending = pending.split(b"\n")
                with self.cond:
                    self.lines.extend(line.decode() for line in complete)
                    self.cond.notify_all()
        except OSError:
            pass

    def wait_for(self, line, seconds=20):
        deadline = time.monotonic() + seconds
        with self.cond:
            while line not in self.lines:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
        return True

    def say(self, text):
        self.sock.sendall(text.encode() + b"\n")


def main(pelk, example):
    server = peers.Server(pelk, example)
    try:
        run(server)
    finally:
        peers.finish(server)


def run(server):
    port = server.port
    first = Guest(port)
    check(first.wait_for("welcome, you are guest1"), "guest1 is welcomed")
    second = Guest(port)
    check(second.wait_for("welcome, you are guest2"), "guest2 is welcomed")
    check(first.wait_for("guest2 joined"), "guest1 hears guest2 join")
    # Never reads, with a small window, so that the server's writes to it fill up and block.
    silent = peers.connect(port, receive_buffer=4096)
    check(second.wait_for("guest3 joined"), "guest2 hears guest3 join")
    resetting = peers.connect(port)
    check(second.wait_for("guest4 joined"), "guest2 hears guest4 join")
    peers.reset(resetting)
    check(second.wait_for("guest4 left"), "the guest that reset leaves")

    # Enough to fill what the system buffers for the silent guest many times over.
    count, filler = 1500, "x" * 7000
    for i in range(count):
        first.say("%d %s" % (i, filler))
    first.say("over")
    for guest, name in ((first, "guest1"), (second, "guest2")):
        check(guest.wait_for("guest1: over", 60), name + " receives the whole talk")
        said = [line for line in guest.lines if line.startswith("guest1: ")]
        expected = ["guest1: %d %s" % (i, filler) for i in range(count)] + ["guest1: over"]
        check(said == expected, "%s receives each line once and in order (%d of %d)" %
              (name, len(said), len(expected)))
        check(guest.wait_for("guest3 left"), name + " hears that the guest that stopped reading was dropped")

    second.say("/quit")
    check(first.wait_for("guest2 left"), "guest2 leaves with /quit, and the server goes on")
    first.say("still here")
    check(first.wait_for("guest1: still here"), "the server still serves guest1")
    first.say("/stop")
    check(first.wait_for("server stopping"), "/stop is told to the guests")
    check(server.wait_end() == 0, "the server ends normally on /stop")
    silent.close()
    log = server.output
    for n in range(1, 5):
        check(log.count("guest%d joined" % n) == 1, "the log shows guest%d joining once: %s" % (n, log))
    check(log[-1:] == ["stopped by guest1"], "the log ends with the stop: %s" % log[-3:])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
