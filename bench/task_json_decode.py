# Decodes the document of bench/tasks_data.py and sums fields of its
# records. Prints the checksum, then the seconds of the decode.
import json
import sys
import time

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
t = time.perf_counter()
value = json.loads(text)
elapsed = time.perf_counter() - t

ids = active = tags = pos = 0
for record in value["records"]:
    ids += record["id"] % 1000
    if record["active"]:
        active += 1
    tags += len(record["tags"])
    pos += record["pos"][0]
print(value["count"], ids, active, tags, pos)
print("time", elapsed)
