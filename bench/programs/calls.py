import sys

def mix(a, b, c):
    return a * 3 + b - c

def main(n):
    total = 0
    for i in range(n):
        r = mix(i, 7, 5)
        total = (total + r) & 1048575
    print(total)

main(int(sys.argv[1]) if len(sys.argv) > 1 else 300000)
