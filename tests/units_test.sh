#!/usr/bin/env bash
# units_test.sh PROGRAM: every systemd unit README.md shows, and the packaged
# templates, pass `systemd-analyze verify`; and the nightly service's lines,
# run as systemd runs a oneshot service's (in order; after a line that fails
# none but those prefixed "-"), against a private server, on a night whose
# first statement fails: the later lines run, and the metrics say the night
# failed.
set -uo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/../scripts/lib/setup.sh"
source "$project_root/scripts/lib/sandbox.sh"

work=$(mktemp -d)
trap 'stop_sandbox; rm -rf "$work"' EXIT
passed=0 failed=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; failed=$((failed + 1)); fi
}

# The README's units: in its ini blocks, each after a comment naming it.
mkdir "$work/units"
awk -v dir="$work/units" '
  /^```ini$/ { inblock = 1; next }
  /^```$/ { inblock = 0; out = ""; next }
  inblock && match($0, /^# (\/etc\/systemd\/system\/)?[A-Za-z0-9@._-]+\.(service|timer)$/) {
    n = split($2, parts, "/"); out = dir "/" parts[n]; next
  }
  inblock && out != "" { print > out }
' "$project_root/README.md"
cp "$project_root"/packaging/check-database@.* "$work/units/"
# systemd-analyze wants the programs there: the program as built.
sed -i "s|/usr/bin/check-database|$program|g" "$work/units/"*
units=$(ls "$work/units")
check "the README shows the units (found: $(echo $units))" \
  [ "$(echo "$units" | grep -c '\.service$')" -ge 3 ]
for service in "$work/units/"*.service; do
  timer=${service%.service}.timer
  name=${service##*/}
  args=("$service")
  [ -e "$timer" ] && args+=("$timer")
  # A template is verified as an instance.
  if [[ $name == *@.service ]]; then
    for file in "${args[@]}"; do cp "$file" "${file/@./@shop.}"; done
    args=("${args[@]/@./@shop.}")
  fi
  out=$(cd "$work/units" && systemd-analyze verify --man=no "${args[@]}" 2>&1) || out+=" (failed)"
  check "systemd-analyze verify $name: $out" [ -z "$out" ]
done

# The nightly service's night, its paths under $work and the program given
# the private server; the ANALYZE stops at once (the server's load over
# --critical-load: exit 2).
start_sandbox "$work/server" >/dev/null || { echo "FAIL: no server"; exit 1; }
mariadb --no-defaults --socket="$work/server/sock" --user=root -e \
  'CREATE DATABASE `shop`; CREATE TABLE `shop`.`orders` (`id` INT PRIMARY KEY) ENGINE=InnoDB'
cat >"$work/check-database" <<EOF
#!/usr/bin/env bash
extra=()
[ "\$1" = --analyze ] && extra=(--critical-load=Questions=1)
exec "$program" --no-defaults --socket="$work/server/sock" --user=root "\${extra[@]}" "\$@"
EOF
chmod +x "$work/check-database"
sed "s|$program|$work/check-database|g; s|/var/lib|$work/var/lib|g" \
  "$work/units/check-database-nightly.service" >"$work/nightly.service"
mkdir -p "$work/var/lib/check-database" # StateDirectory=

# The service's lines as systemd runs them: continuation lines joined,
# Environment= set, ExecStartPre= then ExecStart= in order.
run_oneshot() {
  local line command ignore
  sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$1" | while IFS= read -r line; do
    case $line in
      Environment=*) export "${line#Environment=}" ;;
      ExecStartPre=* | ExecStart=*)
        command=${line#*=} ignore=no
        [ "${command:0:1}" = - ] && command=${command:1} ignore=yes
        echo "$command" >>"$work/ran"
        eval "$command" >>"$work/night.log" 2>&1
        local status=$?
        echo "exit $status" >>"$work/ran"
        [ $status -eq 0 ] || [ $ignore = yes ] || return $status
        ;;
    esac
  done
}
run_oneshot "$work/nightly.service"
metrics=$work/var/lib/prometheus/node-exporter
check "the night ran each line: $(tr '\n' ';' <"$work/ran")" \
  [ "$(grep -c -- '--metrics-file' "$work/ran")" = 3 ]
check "the ANALYZE failed" grep -Eq '^check_database_exit_code\{[^}]*operation="analyze"[^}]*\} 2$' "$metrics/check-database-analyze.prom"
check "the OPTIMIZE and the CHECK ran after it" \
  grep -Eq '^check_database_exit_code\{[^}]*operation="check"[^}]*\} 0$' "$metrics/check-database-check.prom"
check "the OPTIMIZE wrote its metrics" [ -s "$metrics/check-database-optimize.prom" ]
check "the history is kept in the StateDirectory" [ -s "$work/var/lib/check-database/history.sqlite" ]

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
