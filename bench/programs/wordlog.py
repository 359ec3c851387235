import sys

def main(name):
    lines = words = 0
    count = {}
    with open(name) as f:
        for line in f:
            lines += 1
            parts = line.rstrip("\n").split(" ")
            words += len(parts)
            for w in parts:
                count[w] = count.get(w, 0) + 1
    print(lines, words, len(count), count["INFO"], count["took"])

main(sys.argv[1])
