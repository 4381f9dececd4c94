#!/usr/bin/env bash
# demo_test.sh PROGRAM: scripts/run's demo path, headless: the demo server
# started and loaded, the window opened on it, and connected, whatever the
# option files say (Debian's /etc/mysql/mariadb.cnf names the system server's
# socket; a ~/.my.cnf here names one more). Then scripts/run's choice between
# a server already there and the demo, with a window that only says where it
# was sent: a server that the installation started (it answered only after
# the probe) is not the user's, and one without the demo database gets the
# demo beside it.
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
connected=no
for _ in $(seq 1 600); do
  window_connected && sleep 1 && window_connected && { connected=yes; break; }
  kill -0 "$demo_shell" 2>/dev/null || break
  sleep 0.1
done
passed=0 failed=0
if [ $connected = yes ]; then
  passed=$((passed + 1))
else
  echo "FAIL: the demo's window did not connect to the demo server"
  cat "$work/demo.log"
  failed=$((failed + 1))
fi
kill "$demo_shell" 2>/dev/null && wait "$demo_shell" 2>/dev/null
demo_shell=

# The window in the choice's cases: it writes its arguments and the databases
# it finds at the socket it was given.
cat >"$work/window" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >"$work/window.args"
for arg; do
  case \$arg in --socket=*)
    mariadb --no-defaults --socket="\${arg#--socket=}" --user=root -N -e 'SHOW DATABASES' >"$work/window.dbs" ;;
  esac
done
EOF
chmod +x "$work/window"

# The machine's server, a private one at a socket of its own (stopped with
# this shell), either answering when scripts/run asks before installing, or
# started afterwards as the installation would.
system=$work/system
system_client=(mariadb --no-defaults --socket="$system/sock" --user=root -N)
# case | the machine's server at the probe | what it holds | where the window goes
while IFS='|' read -r name before holds expected; do
  rm -f "$work/window.args" "$work/window.dbs"
  [ "$before" = running ] && [ -z "${sandbox_pid:-}" ] && start_sandbox "$system" >/dev/null
  [ "$before" = stopped ] && stop_sandbox
  answered_before=no
  server_answers "$system/sock" && answered_before=yes
  [ -n "${sandbox_pid:-}" ] || start_sandbox "$system" >/dev/null
  if [ "$holds" = rumahmakan ]; then
    "${system_client[@]}" -e 'CREATE DATABASE IF NOT EXISTS `rumahmakan`'
  else
    "${system_client[@]}" -e 'DROP DATABASE IF EXISTS `rumahmakan`'
  fi
  (open_window_or_demo "$work/window" "$work/demo" "$system/sock" "$answered_before") >"$work/choice.log" 2>&1
  case $expected in
    system) want="--socket=$system/sock" ;;
    demo) want="--no-defaults --socket=$work/demo/sock" ;;
  esac
  if [ "$(cat "$work/window.args" 2>/dev/null)" = "$want" ] \
     && grep -qx rumahmakan "$work/window.dbs" 2>/dev/null; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name: the window was given '$(cat "$work/window.args" 2>/dev/null)', not '$want'"
    cat "$work/choice.log"
    failed=$((failed + 1))
  fi
done <<'CASES'
a server the installation started|stopped|rumahmakan|demo
the user's server with the demo database|running|rumahmakan|system
the user's server without the demo database|running|none|demo
CASES
stop_sandbox

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
