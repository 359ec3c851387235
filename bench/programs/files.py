import os
import sys
import tempfile

def main(lines):
    fd, name = tempfile.mkstemp()
    with os.fdopen(fd, "w") as f:
        for i in range(lines):
            f.write("line %d\n" % i)
    count = total = 0
    with open(name) as f:
        for line in f:
            count += 1
            total += len(line.rstrip("\n"))
    os.remove(name)
    print(count, total)

main(int(sys.argv[1]) if len(sys.argv) > 1 else 200000)
