#!/usr/bin/env python3
"""pelk --lsp through the real binary: a table of requests and what their answers must hold, the
diagnostics after opening and changing scripts, malformed messages, and the end of a session.

    lsp_protocol_test.py PELK
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import LspClient  # noqa: E402

LIB = """function greet(who)
  console.write("hi %who%")
end
label(again)
"""

# A typo, a variable never assigned, a statement out of place and an if without an end; the é
# before the typo puts it at column 4 in UTF-16 units but 5 in bytes.
MAIN = """$include(lib.plk)
count = 3
é = strng.length(abc)
if (%count% > 1)
  greet(%cuont%)
  z = string.sub(%count%, 1, 2)
  case (3)
"""

failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append("%s%s" % (what, ": " + str(detail) if detail else ""))


def at(line, character):
    return {"line": line, "character": character}


def document(uri, line=None, character=None):
    params = {"textDocument": {"uri": uri}}
    if line is not None:
        params["position"] = at(line, character)
    return params


def found(diagnostics, text):
    return [d for d in diagnostics if text in d["message"]]


def start(pelk, work, capabilities=None):
    client = LspClient(pelk, cwd=work)
    answer = client.request("initialize", {"processId": None, "rootUri": None, "capabilities": capabilities or {}})
    client.notify("initialized")
    return client, answer["result"]


def test_session(pelk, work):
    client, result = start(pelk, work)
    capabilities = result["capabilities"]
    for name in ("completionProvider", "hoverProvider", "signatureHelpProvider", "definitionProvider",
                 "documentSymbolProvider"):
        check("initialize offers " + name, name in capabilities, capabilities)
    check("initialize: incremental sync", capabilities["textDocumentSync"]["change"] == 2, capabilities)
    check("initialize: UTF-16 unless offered otherwise", capabilities.get("positionEncoding") == "utf-16")

    main = "file://" + os.path.join(work, "main.plk")
    lib = "file://" + os.path.join(work, "lib.plk")
    client.notify("textDocument/didOpen",
                  {"textDocument": {"uri": main, "languageId": "pelk", "version": 1, "text": MAIN}})
    diagnostics = client.diagnostics(main)
    # Each problem: a part of its message, its line, its first and last column, its severity.
    expected = [
        ("'end' expected before end-of-file", 3, 0, 16, 1),
        ("'case' unexpected", 6, 2, 6, 1),
        ("Unable to locate the function 'strng.length'. Did you mean string.length?", 2, 4, 16, 2),
        ("%cuont% reads a variable that is never assigned", 4, 9, 14, 2),
    ]
    for text, line, first, last, severity in expected:
        match = found(diagnostics, text)
        check("diagnostic " + text, len(match) == 1, diagnostics)
        if not match:
            continue
        d = match[0]
        check("severity of " + text, d["severity"] == severity, d)
        check("range of " + text, d["range"] == {"start": at(line, first), "end": at(line, last)}, d["range"])
    check("no other diagnostics", len(diagnostics) == len(expected), diagnostics)

    # An edit by range fixes the typo; the version comes back with the new diagnostics.
    client.notify("textDocument/didChange", {
        "textDocument": {"uri": main, "version": 2},
        "contentChanges": [{"range": {"start": at(2, 4), "end": at(2, 9)}, "text": "string"}]})
    update = client.wait(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                         and m["params"]["uri"] == main)["params"]
    check("didChange: version", update.get("version") == 2, update)
    check("didChange: the typo is gone", not found(update["diagnostics"], "strng"), update["diagnostics"])
    check("didChange: the rest stays", found(update["diagnostics"], "cuont"), update["diagnostics"])

    # A whole text replaces the document; a clean script has no diagnostics.
    clean = MAIN.replace("strng", "string").replace("%cuont%", "%count%").replace("  case (3)\n", "end\n")
    client.notify("textDocument/didChange",
                  {"textDocument": {"uri": main, "version": 3}, "contentChanges": [{"text": clean}]})
    check("didChange with the whole text: clean", client.diagnostics(main) == [])

    def items(line, character):
        return client.request("textDocument/completion", document(main, line, character))["result"]["items"]

    def labels(answer):
        return [item["label"] for item in answer]

    completed = items(5, 16)  # after "  z = string.sub"
    check("completion of string.sub", labels(completed) == ["string.sub"], labels(completed))
    prefix = items(5, 13)  # after "  z = string."
    check("completion of string.: only string builtins", prefix and all(n.startswith("string.") for n in labels(prefix)))
    length = [item for item in prefix if item["label"] == "string.length"]
    check("completion: parameters and summary", length and length[0]["detail"] == "string.length(text) — the length",
          length)
    check("completion: the edit replaces the dotted prefix",
          length and length[0]["textEdit"]["range"] == {"start": at(5, 6), "end": at(5, 13)}, length)
    variables = labels(items(4, 10))  # inside "%co"
    check("completion in %...%: variables only", variables == ["count"], variables)
    check("completion: a function of the include", "greet" in labels(items(4, 4)))
    check("completion: a label", "again" in labels(items(4, 2)))

    # Requests and what the answer's result must hold.
    table = [
        ("hover on a builtin", "textDocument/hover", document(main, 5, 10),
         lambda r: r["contents"]["value"].startswith("**string.sub**(text, start [, end])")),
        ("hover on a script function", "textDocument/hover", document(main, 4, 3),
         lambda r: "function greet(who)" in r["contents"]["value"] and "lib.plk line 1" in r["contents"]["value"]),
        ("hover on nothing known", "textDocument/hover", document(main, 1, 8), lambda r: r is None),
        ("signature help of a builtin", "textDocument/signatureHelp", document(main, 5, 27),
         lambda r: r["signatures"][0]["label"] == "string.sub(text, start [, end])" and r["activeParameter"] == 1),
        ("signature help of a script function", "textDocument/signatureHelp", document(main, 4, 8),
         lambda r: r["signatures"][0]["label"] == "greet(who)" and r["activeParameter"] == 0),
        ("definition in the include", "textDocument/definition", document(main, 4, 4),
         lambda r: r == {"uri": lib, "range": {"start": at(0, 9), "end": at(0, 14)}}),
        ("definition of a variable", "textDocument/definition", document(main, 4, 10),
         lambda r: r["uri"] == main and r["range"]["start"] == at(1, 0)),
        ("definition of nothing known", "textDocument/definition", document(main, 1, 8), lambda r: r is None),
    ]
    for what, method, params, holds in table:
        answer = client.request(method, params)
        try:
            ok = "result" in answer and holds(answer["result"])
        except (KeyError, IndexError, TypeError):
            ok = False
        check(what, ok, answer)

    # The include opened itself: its symbols, and the main script's are not among them.
    client.notify("textDocument/didOpen",
                  {"textDocument": {"uri": lib, "languageId": "pelk", "version": 1, "text": LIB}})
    client.diagnostics(lib)
    symbols = client.request("textDocument/documentSymbol", document(lib))["result"]
    check("document symbols: functions and labels",
          [(s["name"], s["kind"], s["range"]["start"]) for s in symbols] == [("greet", 12, at(0, 9)), ("again", 20, at(3, 6))],
          symbols)

    # The include's unsaved text is what the main script compiles against, until it is closed.
    client.notify("textDocument/didChange", {"textDocument": {"uri": lib, "version": 2},
                                             "contentChanges": [{"text": LIB.replace("greet", "hello")}]})
    client.diagnostics(lib)
    renamed = client.diagnostics(main)
    check("an edited include: its old name is gone", found(renamed, "Unable to locate the function 'greet'"), renamed)
    client.notify("textDocument/didClose", {"textDocument": {"uri": lib}})
    check("a closed include: read from its file again", client.diagnostics(main) == [])

    answer = client.request("shutdown")
    check("shutdown answers null", answer.get("result", "missing") is None, answer)
    client.notify("exit")
    status, stderr = client.close()
    check("exit after shutdown: status 0", status == 0, status)
    check("nothing on standard error", stderr == "", stderr)


def test_malformed(pelk, work):
    client = LspClient(pelk, cwd=work)
    early = client.request("textDocument/hover", document("file:///x.plk", 0, 0))
    check("a request before initialize", early.get("error", {}).get("code") == -32002, early)
    client.request("initialize", {"capabilities": {}})

    def error_of(raw):
        client.send_raw(raw)
        return client.wait(lambda m: "error" in m)

    def frame(body):
        return b"Content-Length: %d\r\n\r\n" % len(body) + body

    # What is sent, the error code, and the id the answer carries.
    table = [
        (frame(b"{not json"), -32700, None),
        (b"Content-Type: text\r\n\r\n", -32700, None),
        (b"Content-Length: twelve\r\n\r\n", -32700, None),
        (frame(b"[1,2]"), -32600, None),
        (frame(b'{"jsonrpc":"2.0","id":41}'), -32600, 41),
        (frame(b'{"id":44,"method":"initialize"}'), -32600, 44),
        (frame(b'{"jsonrpc":"2.0","id":42,"method":"nope"}'), -32601, 42),
        (frame(b'{"jsonrpc":"2.0","id":43,"method":"textDocument/hover","params":{}}'), -32602, 43),
    ]
    for raw, code, id_ in table:
        answer = error_of(raw)
        check("error %d for %r" % (code, raw[:40]), answer["error"]["code"] == code and answer.get("id") == id_, answer)
    # An unknown notification is ignored; the server still answers afterwards.
    client.notify("$/somethingNew", {})
    answer = client.request("textDocument/documentSymbol", document("file:///never/opened.plk"))
    check("a document never opened", answer.get("error", {}).get("code") == -32602, answer)
    client.notify("exit")
    status, stderr = client.close()
    check("exit without shutdown: status 1", status == 1, status)
    check("nothing on standard error after malformed input", stderr == "", stderr)

    # The input ending mid-message ends the server too.
    client = LspClient(pelk, cwd=work)
    client.send_raw(b"Content-Length: 100\r\n\r\n{")
    status, _ = client.close()
    check("input cut short: status 1", status == 1, status)


def test_utf8_positions(pelk, work):
    client, result = start(pelk, work, {"general": {"positionEncodings": ["utf-8", "utf-16"]}})
    check("UTF-8 positions when offered", result["capabilities"].get("positionEncoding") == "utf-8", result)
    uri = "file://" + os.path.join(work, "bytes.plk")
    client.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "pelk", "version": 1,
                                                            "text": "n = 1\né = strng.length(abc)\n"}})
    d = found(client.diagnostics(uri), "strng.length")
    check("a range in bytes", d and d[0]["range"]["start"] == at(1, 5), d)
    client.request("shutdown")
    client.notify("exit")
    client.close()


def main():
    pelk = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "lib.plk"), "w") as f:
            f.write(LIB)
        for test in (test_session, test_malformed, test_utf8_positions):
            try:
                test(pelk, work)
            except (TimeoutError, OSError) as e:
                failures.append("%s: %s" % (test.__name__, e))
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
