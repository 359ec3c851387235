import os
import re
import sys
import tempfile

def main(name):
    with open(name) as f:
        text = f.read()
    text = re.sub(r"(\d{4})-(\d{2})-(\d{2})", r"\3/\2/\1", text)
    fd, out = tempfile.mkstemp()
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.remove(out)
    lines = text.count("\n")
    print(lines, len(text) - lines)

main(sys.argv[1])
