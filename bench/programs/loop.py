import sys

def main(n):
    total = 0
    i = 0
    while i < n:
        total += 3
        i += 1
    print(total)

main(int(sys.argv[1]) if len(sys.argv) > 1 else 1000000)
