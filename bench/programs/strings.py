import sys

def main(rounds):
    check = 0
    for _ in range(rounds):
        s = ""
        for _ in range(1000):
            s += "ab,cdefg"
        p = s.find("cdefg,ab,cdefh")
        t = s.replace("cd", "X")
        n = len(t.split(","))
        check = (check + p + n + len(t)) & 1048575
    print(check)

main(int(sys.argv[1]) if len(sys.argv) > 1 else 200)
