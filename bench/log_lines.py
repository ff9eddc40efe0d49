# A log parser: a log of 60,000 lines is made, then read line by line: each
# line split at its spaces, the level counted in a dict, the worker, status
# and duration fields converted and summed.
N = 60000
LEVEL_NAMES = ["INFO", "DEBUG", "WARN", "ERROR"]
METHODS = ["GET", "POST", "PUT"]
STATUSES = [200, 201, 404, 500, 503]
parts_out = []
seed = 3
for i in range(1, N + 1):
    seed = (seed * 1103 + 12345) % 65536
    parts_out.append("2026-01-05T10:%d:%d %s [worker-%d] %s /api/items/%d %d %dms\n" % (
        10 + i % 50, 10 + seed % 50, LEVEL_NAMES[seed % 97 % 4], seed % 89 % 16, METHODS[seed % 83 % 3], seed % 1000,
        STATUSES[seed % 79 % 5], seed % 2000))
text = "".join(parts_out)

levels = {}
workers = [0] * 16
count = total = slow = failed = 0
for line in text.split("\n"):
    if line:
        parts = line.split(" ")
        count += 1
        level = parts[1]
        levels[level] = levels.get(level, 0) + 1
        worker = int(parts[2][8:-1])
        workers[worker] += 1
        ms = int(parts[6][:-2])
        total += ms
        if ms >= 1000:
            slow += 1
        if parts[5][0] == "5":
            failed += 1
print(count, total, slow, failed, levels["INFO"], levels["ERROR"], workers[0], workers[-1])
