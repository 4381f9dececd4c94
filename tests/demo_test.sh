#!/usr/bin/env bash
# demo_test.sh PROGRAM: scripts/run's demo path, headless: the demo server
# started and loaded, the window opened on it, and connected, whatever the
# option files say (Debian's /etc/mysql/mariadb.cnf names the system server's
# socket; a ~/.my.cnf here names one more).
set -uo pipefail
program=$1
source "$(dirname "$0")/../scripts/lib/setup.sh"
source "$project_root/scripts/lib/sandbox.sh"
source "$project_root/scripts/lib/demo.sh"

work=$(mktemp -d)
demo_shell=
finish() {
  # The demo shell's traps stop its server, and the window goes with it.
  [ -n "$demo_shell" ] && kill "$demo_shell" 2>/dev/null && wait "$demo_shell" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
mkdir -m 700 "$work/home"
printf '[client]\nsocket=%s\n' "$work/elsewhere.sock" >"$work/home/.my.cnf"

HOME=$work/home QT_QPA_PLATFORM=offscreen open_demo_window "$program" "$work/demo" >"$work/demo.log" 2>&1 &
demo_shell=$!

# The window holds its connection to rumahmakan once its log says "Connected
# To localhost" and "Use rumahmakan". The window starts once the demo is
# loaded; a session of the loading that is still closing is gone a second
# later.
client=(mariadb --no-defaults --socket="$work/demo/sock" --user=root -N)
window_connected() {
  pgrep -P "$demo_shell" -f "^$program" >/dev/null \
    && [ "$("${client[@]}" -e "SELECT COUNT(*) FROM information_schema.processlist
                               WHERE user = 'root' AND db = 'rumahmakan' AND id <> CONNECTION_ID()" 2>/dev/null)" = 1 ]
}
for _ in $(seq 1 600); do
  window_connected && sleep 1 && window_connected && { echo "1 passed, 0 failed"; exit 0; }
  kill -0 "$demo_shell" 2>/dev/null || break
  sleep 0.1
done
echo "FAIL: the demo's window did not connect to the demo server"
cat "$work/demo.log"
echo "0 passed, 1 failed"
exit 1
