import json
import sys

def main(name):
    with open(name) as f:
        doc = json.load(f)
    items = doc["items"]
    print(len(items), items[-1]["name"], items[0]["meta"]["w"], doc["total"])

main(sys.argv[1])
