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

# window_finds_demo SOCKET: true when the window's own settings (root, no
# password, the database rumahmakan) would connect through SOCKET.
window_finds_demo() {
  mariadb --no-defaults --connect-timeout=2 --socket="$1" --user=root --password= \
    --database=rumahmakan -e '' >/dev/null 2>&1
}

# open_window_or_demo PROGRAM DIR SOCKET ANSWERED_BEFORE: opens PROGRAM's window
# on the server at SOCKET where one answered there before this run installed
# anything (ANSWERED_BEFORE is yes) and holds the demo database; else the demo
# on its own server under DIR (open_demo_window). A server that the
# installation itself started is not the user's, and one without the demo
# database would leave the window at "Not Connected": the demo, on its own
# socket and no TCP port, touches neither.
open_window_or_demo() {
  local program=$1 dir=$2 socket=$3 answered_before=$4
  if [ "$answered_before" = yes ] && window_finds_demo "$socket"; then
    echo "A database server with the database rumahmakan answers at $socket: using it, unchanged."
    exec "$program" --socket="$socket"
  fi
  if [ "$answered_before" = yes ]; then
    echo "A database server is already running; the window's settings (user root, no password, database rumahmakan) do not open a connection to it at $socket."
    echo "Starting a private demo server beside it, in $dir, which leaves your server alone; to use the window on yours, edit its fields and click Connect."
  else
    echo "No database server answered before this run: starting a private demo server in $dir with the database rumahmakan."
  fi
  open_demo_window "$program" "$dir"
}
