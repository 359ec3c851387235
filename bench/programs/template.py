import configparser
import os
import sys
import tempfile

def main(ini, template):
    config = configparser.ConfigParser(interpolation=None)
    config.read(ini)
    values = dict(config["letter"])
    fd, out = tempfile.mkstemp()
    lines = total = 0
    with os.fdopen(fd, "w") as f, open(template) as t:
        for line in t:
            line = line.rstrip("\n")
            for key, value in values.items():
                line = line.replace("{" + key + "}", value)
            f.write(line + "\n")
            lines += 1
            total += len(line)
    os.remove(out)
    print(len(values), lines, total)

main(sys.argv[1], sys.argv[2])
