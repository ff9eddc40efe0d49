# Sourced by the tests that run kiv under Xvfb. Makes the scratch folder
# $work, starts Xvfb on a free display (a screen of $xvfb_screen, 640x480
# unless set) and exports DISPLAY; skips (exit 77)
# where Xvfb cannot start. On exit kiv ($kiv_pid, set by the caller once it
# starts kiv) and Xvfb are stopped and $work removed. The caller defines
# fail before calling wait_for_kiv.
command -v Xvfb >/dev/null || { echo "no Xvfb"; exit 77; }
work=$(mktemp -d)
xvfb_pid=
kiv_pid=
cleanup() {
  [ -n "$kiv_pid" ] && kill "$kiv_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${xvfb_screen:-640x480}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=:$(head -n1 "$work/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# Waits for kiv to end: it must end with 0 and print "closed" (the view
# returned).
wait_for_kiv() {
  wait "$kiv_pid"
  local status=$?
  kiv_pid=
  [ "$status" -eq 0 ] || { cat "$work/kiv.err"; fail "kiv ended with $status"; }
  grep -qx "closed" "$work/kiv.out" || { cat "$work/kiv.out" "$work/kiv.err"; fail "the view did not return"; }
}
