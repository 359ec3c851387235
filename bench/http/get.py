import http.client
import sys
import urllib.parse

url, count = urllib.parse.urlsplit(sys.argv[1]), int(sys.argv[2])
connection = http.client.HTTPConnection(url.hostname, url.port)
total = 0
for _ in range(count):
    connection.request("GET", url.path)
    total += len(connection.getresponse().read())
print(count, total)
