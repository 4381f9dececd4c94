# A private MariaDB server in a folder of its own, reachable only through its
# socket (no TCP port), never through systemd. Source it.

# server_answers SOCKET: true when a server answers at SOCKET or 127.0.0.1:3306
# (an answer that refuses our login still counts: a server is there).
server_answers() {
  local admin=(mariadb-admin --no-defaults --connect-timeout=2 --user=nobody)
  "${admin[@]}" --socket="$1" ping >/dev/null 2>&1 \
    || "${admin[@]}" --protocol=tcp --host=127.0.0.1 --port=3306 ping >/dev/null 2>&1
}

# start_sandbox DIR: starts the server with its data under DIR/data, installing
# that first when missing. Sets sandbox_pid.
start_sandbox() {
  local dir=$1
  mkdir -p "$dir"
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
  fi
  # Damaged tables must stay damaged until a REPAIR mends them.
  /usr/sbin/mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" --skip-networking \
    --user="$(id -un)" --pid-file="$dir/pid" --log-error="$dir/error.log" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --myisam-recover-options=OFF --aria-recover-options=OFF 2>>"$dir/error.log" &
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
