# A private MariaDB server in a folder of its own: reachable only through its
# socket (no TCP port) and only by the user who started it (the folder is
# mode 0700), never through systemd, and unable to read or write files outside
# the folder. It dies with the shell that started it. Source it.

# server_answers SOCKET: true when a server answers at SOCKET or 127.0.0.1:3306
# (an answer that refuses our login still counts: a server is there).
# Before the client is installed, a socket there or the port taking a
# connection counts.
server_answers() {
  if ! command -v mariadb-admin >/dev/null; then
    [ -S "$1" ] || (exec 3<>/dev/tcp/127.0.0.1/3306) 2>/dev/null
    return
  fi
  local admin=(mariadb-admin --no-defaults --connect-timeout=2 --user=nobody)
  "${admin[@]}" --socket="$1" ping >/dev/null 2>&1 \
    || "${admin[@]}" --protocol=tcp --host=127.0.0.1 --port=3306 ping >/dev/null 2>&1
}

# sandbox_server_pid DIR: prints the pid of a server running on DIR's data, if
# one is (judged by its pid file and its own command line).
sandbox_server_pid() {
  local dir=$1 pid
  pid=$(cat "$dir/pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | grep -qxF -- "--datadir=$dir/data" || return 1
  echo "$pid"
}

# clear_stale_sandbox DIR: stops a server that an earlier, killed run left
# behind on DIR, and removes the pid file and socket of one that is gone.
# Says what it did.
clear_stale_sandbox() {
  local dir=$1 pid tries
  if pid=$(sandbox_server_pid "$dir"); then
    echo "A demo server left running by an earlier run (pid $pid) is stopped first."
    kill "$pid" 2>/dev/null || true
    for tries in $(seq 1 600); do
      [ -e "/proc/$pid" ] || break
      sleep 0.1
    done
    if [ -e "/proc/$pid" ]; then
      echo "The old demo server (pid $pid) does not stop; stop it and try again." >&2
      return 1
    fi
  fi
  if [ -e "$dir/pid" ]; then
    echo "Removed the pid file of a demo server that is no longer running."
    rm -f "$dir/pid"
  fi
  if [ -e "$dir/sock" ]; then
    echo "Removed the socket of a demo server that is no longer running."
    rm -f "$dir/sock" "$dir/sock.lock"
  fi
}

# start_sandbox DIR: starts the server with its data under DIR/data, installing
# that first when missing. Sets sandbox_pid. Holds a lock on DIR for as long as
# the calling shell lives, so that two runs never share one data folder.
start_sandbox() {
  local dir=$1
  (umask 077 && mkdir -p "$dir/files")
  chmod 700 "$dir" "$dir/files" # also a folder made before it was private
  exec {sandbox_lock}>"$dir/lock"
  if ! flock -n "$sandbox_lock"; then
    echo "The demo server in $dir is in use by another scripts/run; close its window first." >&2
    return 1
  fi
  clear_stale_sandbox "$dir"

  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
  fi
  # Damaged tables must stay damaged until a REPAIR mends them. The server
  # gets SIGTERM (a clean shutdown) when this shell dies, however it dies, and
  # does not keep the lock.
  setpriv --pdeathsig TERM -- /usr/sbin/mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" \
    --skip-networking --secure-file-priv="$dir/files" --symbolic-links=0 \
    --user="$(id -un)" --pid-file="$dir/pid" --log-error="$dir/error.log" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --myisam-recover-options=OFF --aria-recover-options=OFF 2>>"$dir/error.log" {sandbox_lock}>&- &
  sandbox_pid=$!
  local tries
  for tries in $(seq 1 300); do
    mariadb-admin --no-defaults --socket="$dir/sock" --user=root ping >/dev/null 2>&1 && return 0
    kill -0 "$sandbox_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "The demo server did not start; its log is $dir/error.log" >&2
  return 1
}

stop_sandbox() {
  [ -n "${sandbox_pid:-}" ] || return 0
  kill "$sandbox_pid" 2>/dev/null && wait "$sandbox_pid" 2>/dev/null
  sandbox_pid=
}
