# The demo: a private server (sandbox.sh) with the demo database, and the
# window pointed at it. Source it after setup.sh and sandbox.sh.

# open_demo_window PROGRAM DIR: starts the demo server with its data under DIR
# (loading the demo database on the first run), opens PROGRAM's window on it,
# and stops the server when the window closes or this shell is killed.
open_demo_window() {
  local program=$1 dir=$2
  trap stop_sandbox EXIT
  trap 'exit 130' INT TERM
  start_sandbox "$dir"
  "$project_root/demo/load-demo" "$dir/sock" "$dir/data"
  # The demo's socket on the command line, and no option file read: a
  # socket= in one (Debian's /etc/mysql/mariadb.cnf names the system
  # server's) wins over MYSQL_UNIX_PORT. The window goes with this shell too,
  # however that ends; waited for in the background, so that a TERM reaches
  # the traps at once.
  setpriv --pdeathsig TERM -- "$program" --no-defaults --socket="$dir/sock" &
  wait $!
}
