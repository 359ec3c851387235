import sys

def main(n):
    seed = 12345
    values = []
    for _ in range(n):
        seed = (seed * 1103 + 12345) & 1048575
        values.append(str(seed))
    values.sort()
    total = 0
    for v in values:
        total = (total + int(v)) & 16777215
    print(total)

main(int(sys.argv[1]) if len(sys.argv) > 1 else 20000)
