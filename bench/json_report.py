# A JSON report: records are written as JSON text and loaded back, sorted by
# their score field (highest first, then by id) through a compare
# function, and the first thousand are written as report lines to a file.
import json
import os
from functools import cmp_to_key

N = 20000
recs = []
seed = 11
for i in range(1, N + 1):
    seed = (seed * 1103 + 12345) % 65536
    recs.append({"id": i, "name": "user" + str(seed % 97), "score": seed % 5000, "tags": [seed % 7, seed % 11]})
text = json.dumps(recs, separators=(",", ":"))

records = json.loads(text)


def compare(a, b):
    if a["score"] == b["score"]:
        return -1 if a["id"] < b["id"] else 1
    return -1 if a["score"] > b["score"] else 1


records.sort(key=cmp_to_key(compare))
report = []
for i in range(1, 1001):
    rec = records[i - 1]
    report.append("%d. %s (%d): %d %d\n" % (i, rec["name"], rec["id"], rec["score"], rec["tags"][0] + rec["tags"][1]))
report = "".join(report)
path = "json_report.out"
with open(path, "w") as f:
    f.write(report)
with open(path) as f:
    back = f.read()
os.remove(path)

check = 0
for rec in records:
    check = (check + rec["id"] * rec["score"]) % 1000003
print(len(text), len(back), check)
