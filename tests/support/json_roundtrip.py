#!/usr/bin/env python3
"""JSON round trips between the engine and Python's json module, over a corpus of documents: each
document is loaded by the engine and saved again, and Python must read the same value from the copy as
from the original; the same is done with Python's own writing of it (every non-ASCII character as a
\\u escape).

    json_roundtrip.py PELK CORPUS_DIR"""
import json
import os
import subprocess
import sys
import tempfile

SCRIPT = """json.loadfile(%args[0]%, doc)
json.save(doc, %args[1]%)
"""


def engine_copy(pelk, work, source):
    copy = os.path.join(work, os.path.basename(source) + ".copy")
    script = os.path.join(work, "roundtrip.plk")
    with open(script, "w") as f:
        f.write(SCRIPT)
    proc = subprocess.run([pelk, script, source, copy], cwd=work, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr.decode(errors="replace"))
    with open(copy, encoding="utf-8") as f:
        return f.read()


def main():
    pelk, corpus = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(n for n in os.listdir(corpus) if n.endswith(".json")):
            with open(os.path.join(corpus, name), encoding="utf-8") as f:
                original = f.read()
            expected = json.loads(original)
            escaped = os.path.join(work, name + ".escaped")
            with open(escaped, "w") as f:
                json.dump(expected, f)
            for source in (os.path.abspath(os.path.join(corpus, name)), escaped):
                try:
                    got = json.loads(engine_copy(pelk, work, source))
                except (RuntimeError, ValueError) as e:
                    got = e
                # repr tells -0.0 from 0.0 and keeps the key order in view
                if repr(got) != repr(expected):
                    failures += 1
                    print("%s: the round trip differs\n  expected %r\n  got      %r" % (source, expected, got))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
