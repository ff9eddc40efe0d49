#!/usr/bin/env bash
# kiv-run under a limit on its address space (ulimit -v, in a subshell):
# it starts under 600 MB; under 1.5 GB an allocation the system refuses
# (a deep copy, a series growth, a string doubling, a block of many blocks)
# raises internal/no-memory, which try catches, and the run goes on; under
# a limit too small to start, start-up says that memory was lacking.
# Usage: memory_limits.sh KIV_RUN
set -u
kiv_run=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$( (ulimit -v 600000; "$kiv_run" --eval 'print "started" x: copy [] loop 100000 [append x copy "abc"] print length? x') 2>&1)
[ "$out" = $'started\n100000' ] || fail "start under 600 MB: $out"

caught() {
  local name=$1 code=$2
  local out
  out=$( (ulimit -v 1500000; "$kiv_run" --eval "
e: try [$code]
recycle
print either error? :e [mold to path! reduce [e/type e/id]]['no-error]
print \"went on\"") 2>&1)
  [ "$out" = $'internal/no-memory\nwent on' ] || fail "$name under 1.5 GB: $out"
}
caught "deep copy" 'x: append/dup copy [] "abcdefghij" 100 b: copy [] loop 1000 [append/only b x] c: copy [] loop 1000 [append/only c b] copy/deep c'
caught "nested deep copy" 'b: append/dup copy [] "x" 1000 loop 30 [b: reduce [b b b]] copy/deep b'
caught "series growth" 's: copy "0123456789" loop 40 [append s s]'
caught "insert/dup" 'insert/dup copy "" "abcdefgh" 300000000'
caught "many blocks" 'b: copy [] loop 10000000 [append/only b make block! 2000]'
caught "many big blocks" 'b: copy [] loop 10000000 [append/only b make block! 20000]'

# The smallest limits: the program starts, cannot be loaded at all (the
# loader fails before any code of ours runs), or says that it lacked memory
# to start and ends with a failure status; it never claims that its payload
# is damaged.
for limit in 40000 32000 24000 20000 16000 12000 10000; do
  out=$( (ulimit -v $limit; "$kiv_run" --eval 'print "started"') 2>&1)
  status=$?
  case "$out" in
    started) ;;
    *"not enough memory to start"*) [ $status -ne 0 ] || fail "a start without memory exits 0" ;;
    *"error while loading shared libraries"*) ;;
    *) fail "start under $limit KB (status $status): $out" ;;
  esac
done

[ $failures -eq 0 ] && echo "memory limits: all passed"
exit $((failures > 0))
