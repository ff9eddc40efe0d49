# Parses each line of the log of bench/tasks_data.py into its parts
# (stamp, level, worker, method, path, status, duration) and sums them up.
# Prints the checksum, then the seconds of the parse.
import re
import sys
import time

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
t = time.perf_counter()
line = re.compile(r"([^ \n]+) +([A-Z]+) +\[worker-([0-9]+)\] ([A-Z]+) ([^ \n]+) ([0-9]{3}) ([0-9]+)ms\n")
levels = {}
workers = [0] * 16
lines = total = slow = failed = 0
at = 0
while True:
    m = line.match(text, at)
    if not m:
        break
    at = m.end()
    stamp, level, worker, method, path, status, ms = m.groups()
    lines += 1
    levels[level] = levels.get(level, 0) + 1
    workers[int(worker)] += 1
    ms = int(ms)
    total += ms
    if ms >= 1000:
        slow += 1
    if status[0] == "5":
        failed += 1
ok = at == len(text)
elapsed = time.perf_counter() - t

print("true" if ok else "false", lines, total, slow, failed, levels["INFO"], levels["DEBUG"], levels["WARN"],
      levels["ERROR"], workers[0], workers[-1])
print("time", elapsed)
