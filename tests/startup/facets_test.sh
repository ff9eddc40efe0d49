#!/usr/bin/env bash
# The view's C++ reads faces by facet position: start-up compares face! with
# its facet list. With the language sources read from a copy whose face!
# has two facets swapped, kiv must stop at start-up and name the facet;
# with the sources as they are, the same script runs.
# usage: facets_test.sh KIV SOURCE_ROOT
set -u
kiv="$1"
root="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
cp -r "$root/boot" "$root/library" "$root/view" "$root/console" "$work/tree/"
printf 'Kiv []\nprint "ran"\n' > "$work/script.kiv"
export QT_QPA_PLATFORM=offscreen HOME="$work"
out=$(KIV_BOOT_SOURCES="$root" timeout 120 "$kiv" "$work/script.kiv" 2>&1)
if [[ "$out" != "ran" ]]; then
  echo "FAILED: the sources as they are: $out"
  exit 1
fi
python3 - "$work/tree/view/view.kiv" <<'PY' || exit 1
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
swapped, n = re.subn(r"(\n    menu:( +)none\n)(    data:( +)none\n)",
                     lambda m: "\n" + m.group(3) + m.group(1)[1:], text, count=1)
if n != 1:
    sys.exit("face! no longer declares menu then data: update this test")
open(path, "w", encoding="utf-8").write(swapped)
PY
out=$(KIV_BOOT_SOURCES="$work/tree" timeout 120 "$kiv" "$work/script.kiv" 2>&1)
status=$?
if [[ $status -ne 1 || "$out" != *"face! has data at facet 7 where the view reads menu"* || "$out" == *ran* ]]; then
  echo "FAILED: a reordered face! (status $status): $out"
  exit 1
fi
echo "2 passed"
