# Encodes the decoded document of bench/tasks_data.py again. Prints the
# length of the text and sums over the records it decodes to, then the
# seconds of the encode.
import json
import sys
import time

with open(sys.argv[1], encoding="utf-8") as f:
    value = json.loads(f.read())
t = time.perf_counter()
text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
elapsed = time.perf_counter() - t

again = json.loads(text)
ids = tags = 0
for record in again["records"]:
    ids += record["id"] % 1000
    tags += len(record["tags"])
print(len(text), ids, tags)
print("time", elapsed)
