#!/usr/bin/env python3
"""Writes the documents of the task benchmarks (bench/tasks.sh) into DIR:
doc.json (about 24 MB of records, as an API answer looks), table.csv
(50,000 rows with a header), app.log (100,000 lines) and words.txt (about
1.2 MB of prose-like text). The same seed gives the same files on every
machine. Usage: tasks_data.py DIR"""
import json
import os
import random
import sys


def json_document(rng):
    records = []
    for i in range(140000):
        records.append({
            "id": i,
            "name": "user %d caf\u00e9" % i,
            "email": "u%d@example.org" % i,
            "score": round(rng.uniform(1, 1000), 6),
            "active": i % 3 == 0,
            "parent": None if i % 5 else i // 5,
            "tags": ["alpha", "beta\n", "gamma"][: i % 4],
            "pos": [rng.randrange(-10**6, 10**6), round(rng.choice([-1, 1]) * rng.uniform(0.001, 1), 6)],
        })
    return {"count": len(records), "records": records}


def csv_table(rng):
    cities = ["Lisbon", "Oslo", "Quito", "Perth", "Accra", "Hanoi", "Lima", "Riga"]
    lines = ["id,name,city,amount,date,note"]
    for i in range(50000):
        note = "n%d" % (i % 97)
        if i % 11 == 0:
            note = '"said ""hi"", twice"'
        elif i % 7 == 0:
            note = '"a,b,%d"' % i
        lines.append("%d,name%d,%s,%d.%02d,2026-%02d-%02d,%s" % (
            i, rng.randrange(100000), cities[i % len(cities)], rng.randrange(10000),
            rng.randrange(100), 1 + i % 12, 1 + i % 28, note))
    return "\n".join(lines) + "\n"


def log_lines(rng):
    levels = ["INFO"] * 14 + ["DEBUG"] * 4 + ["WARN"] * 2 + ["ERROR"]
    methods = ["GET"] * 5 + ["POST"] * 2 + ["PUT", "DELETE"]
    paths = ["/api/items/%d", "/api/users/%d/orders", "/static/app.%d.js", "/health"]
    out = []
    for i in range(100000):
        path = rng.choice(paths)
        if "%d" in path:
            path = path % rng.randrange(10000)
        status = rng.choice([200] * 12 + [201, 204, 301, 404, 500, 503])
        out.append("2026-03-%02dT%02d:%02d:%02d.%03dZ %-5s [worker-%d] %s %s %d %dms" % (
            1 + i // 4000, (i // 167) % 24, (i // 3) % 60, i % 60, i % 1000, rng.choice(levels),
            rng.randrange(16), rng.choice(methods), path, status, rng.randrange(1, 2000)))
    return "\n".join(out) + "\n"


def word_text(rng):
    syllables = ["ka", "lo", "mi", "ten", "sor", "ab", "qui", "ve", "dun", "rel", "o", "ith", "pra", "ne"]
    vocabulary = []
    seen = set()
    while len(vocabulary) < 2000:
        w = "".join(rng.choice(syllables) for _ in range(rng.randrange(1, 5)))
        if w not in seen:
            seen.add(w)
            vocabulary.append(w)
    weights = [1.0 / (k + 1) for k in range(len(vocabulary))]
    out = []
    size = 0
    while size < 1200000:
        sentence = rng.choices(vocabulary, weights, k=rng.randrange(4, 16))
        sentence[0] = sentence[0].capitalize()
        line = " ".join(sentence) + rng.choice([".", ".", "!", "?", ";"]) + rng.choice([" ", " ", "\n"])
        out.append(line)
        size += len(line)
    return "".join(out)


def main():
    folder = sys.argv[1]
    rng = random.Random(47)
    files = {
        "doc.json": json.dumps(json_document(rng), ensure_ascii=False),
        "table.csv": csv_table(rng),
        "app.log": log_lines(rng),
        "words.txt": word_text(rng),
    }
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    main()
