# Records sorted by a compare function: records of an id, a score and a
# name, sorted by score (highest first) and by id where scores tie.
from functools import cmp_to_key

N = 60000
recs = []
seed = 7
for i in range(1, N + 1):
    seed = (seed * 1103 + 12345) % 65536
    recs.append([i, seed % 1000, "user" + str(seed % 97)])


def compare(a, b):
    if a[1] == b[1]:
        return -1 if a[0] < b[0] else 1
    return -1 if a[1] > b[1] else 1


recs.sort(key=cmp_to_key(compare))

check = 0
for i in range(1, N + 1):
    rec = recs[i - 1]
    check = (check + i % 1000 * rec[0]) % 1000003
first = recs[0]
print(first[0], first[1], first[2], check)
