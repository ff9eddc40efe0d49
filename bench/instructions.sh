#!/usr/bin/env bash
# Counts the instructions of every program of bench/run.sh and bench/tasks.sh
# under callgrind, with their inputs cut to about a tenth, for one kiv-run or
# for two side by side (then with the change in per cent). Instruction counts
# do not move with the machine's load, so two builds compare on a busy machine.
#
# Usage: bench/instructions.sh KIV_RUN [KIV_RUN_NEW] [PROGRAM...]
#   PROGRAM   names such as fib_either or task_csv_read (default: all)
# Environment: KIV_BENCH_JOBS (programs counted at once, default 4).
set -uo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

(($# >= 1)) || { sed -n '2,9p' "$0"; exit 2; }
base=$(realpath "$1"); shift
new=""
if (($#)) && [ -x "$1" ] && [ -f "$1" ]; then new=$(realpath "$1"); shift; fi
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }

programs=(fib_either fib_if loop_int loop_while loop_float string_append sort_int sort_compare parse_text
  map_build object_field foreach_block block_pick func_refine string_find map_lookup grid_sim record_sort
  json_report log_lines search_rec startup task_csv_read task_csv_write task_json_decode task_json_encode
  task_log_parse task_word_count)
(($#)) && programs=("$@")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The cut programs: a size word `n: N` becomes a tenth of N (fib's n goes
# down by 5, a forty-fourth of the calls), grid_sim runs 3 generations.
for p in "${programs[@]}"; do
  [ -f "bench/$p.kiv" ] || { echo "no such benchmark: bench/$p.kiv" >&2; exit 2; }
  case $p in
    fib_*) sed -E 's/^n: ([0-9]+)$/echo "n: $((\1 - 5))"/e' "bench/$p.kiv" ;;
    grid_sim) sed -E 's/^gens: [0-9]+$/gens: 3/' "bench/$p.kiv" ;;
    *) sed -E 's/^n: ([0-9]+)$/echo "n: $((\1 \/ 10))"/e' "bench/$p.kiv" ;;
  esac >"$tmp/$p.kiv"
done

# The tasks' documents, a tenth of each.
declare -A input=([task_json_decode]=doc.json [task_json_encode]=doc.json [task_csv_read]=table.csv
  [task_csv_write]=table.csv [task_log_parse]=app.log [task_word_count]=words.txt)
if printf '%s\n' "${programs[@]}" | grep -q '^task_'; then
  mkdir -p "$tmp/full" "$tmp/docs"
  python3 bench/tasks_data.py "$tmp/full" || { echo "the documents could not be made" >&2; exit 1; }
  for f in table.csv app.log words.txt; do
    lines=$(wc -l <"$tmp/full/$f")
    head -n $((lines / 10)) "$tmp/full/$f" >"$tmp/docs/$f"
  done
  python3 - "$tmp/full/doc.json" "$tmp/docs/doc.json" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["records"] = doc["records"][: len(doc["records"]) // 10]
doc["count"] = len(doc["records"])
json.dump(doc, open(sys.argv[2], "w"), indent=1)
EOF
fi

count() {  # count BINARY PROGRAM OUT
  local args=()
  [ -n "${input[$2]:-}" ] && args=("$tmp/docs/${input[$2]}")
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$tmp/$2.kiv" "${args[@]}" \
    >/dev/null 2>"$3.log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$3.log" >"$3"
}

jobs=${KIV_BENCH_JOBS:-4}
for p in "${programs[@]}"; do
  while (($(jobs -r | wc -l) >= jobs)); do wait -n; done
  count "$base" "$p" "$tmp/$p.base" &
  if [ -n "$new" ]; then
    while (($(jobs -r | wc -l) >= jobs)); do wait -n; done
    count "$new" "$p" "$tmp/$p.new" &
  fi
done
wait

if [ -n "$new" ]; then
  printf '%-18s %15s %15s %8s\n' program base new change
else
  printf '%-18s %15s\n' program instructions
fi
for p in "${programs[@]}"; do
  b=$(cat "$tmp/$p.base")
  if [ -n "$new" ]; then
    n=$(cat "$tmp/$p.new")
    printf '%-18s %15s %15s %8s\n' "$p" "${b:-failed}" "${n:-failed}" \
      "$(awk -v a="$b" -v b="$n" 'BEGIN { if (a > 0 && b > 0) printf "%+.2f%%", (b - a) * 100 / a; else print "n/a" }')"
  else
    printf '%-18s %15s\n' "$p" "${b:-failed}"
  fi
done
