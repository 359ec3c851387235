"""examples/web_server.plk against clients that misbehave: resets, a reader that stalls on a large page,
a query that grows when escaped, and 300 clients sending a byte a second while 48 normal clients
must still be served. Ends with normal requests, so every case also shows the server kept running.
    web_server_test.py PELK EXAMPLE"""
import socket
import sys
import threading
import time

import peers
from peers import check


def fetch(port, request, timeout=20):
    """The whole answer to one request, or what arrived of it before the connection failed."""
    answer = b""
    try:
        with peers.connect(port, timeout=timeout) as s:
            s.sendall(request)
            while True:
                data = s.recv(65536)
                if not data:
                    return answer
                answer += data
    except OSError:
        return answer


def get(port, target, timeout=20):
    return fetch(port, b"GET " + target.encode() + b" HTTP/1.0\r\nHost: x\r\n\r\n", timeout)


def status(answer):
    return answer.split(b"\r\n", 1)[0].decode() if answer else "no answer"


def served(port, timeout=20):
    answer = get(port, "/", timeout)
    return answer.startswith(b"HTTP/1.0 200 OK\r\n") and b"<h1>It works</h1>" in answer


def pages_and_forms(port):
    hello = get(port, "/hello.tsp?name=A%26B+%3Cb%3E")
    check(b'<p id="greeting">Hello, A&amp;B &lt;b&gt;!</p>' in hello, "a query is decoded, then escaped")
    form = b"name=Ann+%3Ci%3E"
    posted = fetch(port, b"POST /hello.tsp HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(form) + form)
    check(b"Hello, Ann &lt;i&gt;!" in posted, "a posted form is answered: %r" % posted[-200:])
    big = fetch(port, b"POST /hello.tsp HTTP/1.0\r\nContent-Length: 5000\r\n\r\n" + b"x" * 5000)
    check(status(big) == "HTTP/1.0 413 Content Too Large", "a large form is refused: " + status(big))
    # Escapes are decoded before the check against the folder, so every spelling is the same path.
    for target, expected in (("/%68ello.tsp", "200 OK"), ("/hello%2Etsp", "200 OK"),
                             ("/..%2Fweb_server.plk", "404 Not Found"), ("/%2e%2e/web_server.plk", "404 Not Found"),
                             ("/..%5Cweb_server.plk", "404 Not Found"), ("/.%2E", "404 Not Found"),
                             ("/index.tsp%00.tsp", "404 Not Found"), ("/web_server.plk", "404 Not Found")):
        answer = get(port, target)
        check(status(answer) == "HTTP/1.0 " + expected, "%s gives %s, not %s" % (target, expected, status(answer)))


def long_queries(port):
    # Grows fourfold when the page escapes it: capped before anything expands it.
    answer = get(port, "/hello.tsp?name=" + "%3C" * 2700)
    check(status(answer) == "HTTP/1.0 414 URI Too Long", "the long escaped query is refused: " + status(answer))
    # The longest address taken is still safe to escape.
    answer = get(port, "/hello.tsp?name=" + "%22" * 330)
    check(b"&quot;" * 330 + b"!</p>" in answer, "the longest query is escaped whole: " + status(answer))
    check(served(port), "the server serves after long queries")


def resets(port):
    # Reset right after the request, before the answer (a browser that navigates away), and in the
    # middle of a large page.
    for target in ["/"] * 10 + ["/table.tsp?rows=100000"] * 5:
        s = peers.connect(port)
        s.sendall(b"GET " + target.encode() + b" HTTP/1.0\r\n\r\n")
        if "table" in target:
            s.recv(1000)
        peers.reset(s)
    check(served(port), "the server serves after 15 resets")


def stalled_reader(port):
    stalled = peers.connect(port, receive_buffer=4096)
    stalled.sendall(b"GET /table.tsp?rows=100000 HTTP/1.0\r\n\r\n")
    time.sleep(0.5)
    start = time.monotonic()
    ok = served(port, timeout=30)
    took = time.monotonic() - start
    check(ok, "a client is served while another stalls on a large page")
    check(took < 15, "the stalled reader holds the server only for its time-out (%.1f s)" % took)
    stalled.close()


def slow_clients(port, count=300, normal=48):
    """count clients each send one byte a second; normal clients start a second later."""
    request = b"GET / HTTP/1.0\r\n\r\n"
    slow = []
    for _ in range(count):
        try:
            slow.append(peers.connect(port, timeout=5))
        except OSError:
            pass
    stop = threading.Event()

    def drip():
        sent = 0
        while not stop.is_set() and sent < len(request) - 1:
            for s in slow:
                try:
                    s.send(request[sent:sent + 1])
                except OSError:
                    pass
            sent += 1
            stop.wait(1)

    dripper = threading.Thread(target=drip)
    dripper.start()
    time.sleep(1)
    results = []

    def normal_client():
        results.append(served(port, timeout=30))

    clients = [threading.Thread(target=normal_client) for _ in range(normal)]
    for c in clients:
        c.start()
    for c in clients:
        c.join(40)
    stop.set()
    dripper.join(10)
    for s in slow:
        s.close()
    check(len(slow) == count, "%d of %d slow clients connected" % (len(slow), count))
    check(results.count(True) == normal, "%d of %d normal clients were served beside %d slow ones" %
          (results.count(True), normal, count))


def main(pelk, example):
    server = peers.Server(pelk, example)
    try:
        port = server.port
        check(served(port), "the index page is served")
        for case in (pages_and_forms, long_queries, resets, stalled_reader, slow_clients):
            case(port)
            check(server.alive(), "the server is still running after " + case.__name__)
        check(served(port), "the server serves at the end")
    finally:
        peers.finish(server)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
