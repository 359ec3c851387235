#!/usr/bin/env python3
"""Runs the examples of the reference pages: every ```pelk block that is followed by an ```output
block runs through the engine, and its standard output must be that block.

    run_doc_samples.py PELK DOCS_DIR"""
import os
import re
import subprocess
import sys
import tempfile

SAMPLE = re.compile(r"^```pelk\n(.*?)^```\n\s*^```output\n(.*?)^```", re.M | re.S)


def main():
    pelk, docs = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = ran = 0
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"), TMPDIR=work, TZ="UTC")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for page in sorted(os.listdir(docs)):
            if not page.endswith(".md"):
                continue
            with open(os.path.join(docs, page), encoding="utf-8") as f:
                text = f.read()
            for number, (script, expected) in enumerate(SAMPLE.findall(text), 1):
                path = os.path.join(work, "sample.plk")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(script)
                proc = subprocess.run([pelk, path], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                ran += 1
                # print ends its lines with a carriage return and a line feed
                got = proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
                if got != expected or proc.returncode != 0:
                    failures += 1
                    print("%s, example %d: exit status %d\n--- expected\n%s--- got\n%s%s" %
                          (page, number, proc.returncode, expected, got, proc.stderr.decode("utf-8", "replace")))
    if ran == 0:
        sys.exit("no examples found under " + docs)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
