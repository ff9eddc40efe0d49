# Writes the records read from the table of bench/tasks_data.py back as
# CSV text. Prints the text's length and line count, then the seconds of
# the write.
import csv
import io
import sys
import time

with open(sys.argv[1], encoding="utf-8", newline="") as f:
    records = list(csv.DictReader(f))
t = time.perf_counter()
out = io.StringIO()
writer = csv.DictWriter(out, fieldnames=list(records[0].keys()), lineterminator="\n")
writer.writeheader()
writer.writerows(records)
text = out.getvalue()
elapsed = time.perf_counter() - t

print(len(text), text.count("\n"))
print("time", elapsed)
