# Reads the table of bench/tasks_data.py into records (a dict per row, keyed
# by the header). Prints the number of records and sums over two fields,
# then the seconds of the read.
import csv
import io
import sys
import time

with open(sys.argv[1], encoding="utf-8", newline="") as f:
    text = f.read()
t = time.perf_counter()
records = list(csv.DictReader(io.StringIO(text)))
elapsed = time.perf_counter() - t

notes = cities = 0
for record in records:
    notes += len(record["note"])
    cities += len(record["city"])
print(len(records), notes, cities)
print("time", elapsed)
