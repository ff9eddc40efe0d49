# Counts the words of the text of bench/tasks_data.py, letters only and
# case folded. Prints the number of words, of distinct words and the most
# frequent word with its count, then the seconds of the count.
import re
import sys
import time

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
t = time.perf_counter()
counts = {}
total = 0
for word in re.findall(r"[a-zA-Z]+", text):
    word = word.lower()
    counts[word] = counts.get(word, 0) + 1
    total += 1
best, best_count = None, 0
for word, n in counts.items():
    if n > best_count or (n == best_count and word < best):
        best, best_count = word, n
elapsed = time.perf_counter() - t

print(total, len(counts), best, best_count)
print("time", elapsed)
