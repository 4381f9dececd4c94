#!/usr/bin/env bash
# install_test.sh: scripts/lib/setup.sh installs packages without starting a
# service (a policy-rc.d that forbids it while apt-get runs, put there only
# where none is, and gone afterwards however apt-get ends), and leaves the
# daemons it installed for their programs alone disabled. apt-get,
# dpkg-query and systemctl are stand-ins that write down what they were asked
# and what the policy answered.
set -uo pipefail
source "$(dirname "$0")/../scripts/lib/setup.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
policy_rc_d=$work/policy-rc.d
export policy_rc_d work

# apt-get: the answer of the policy to starting a service, then as told by
# $apt_ends (ok, fails, or terminated: its caller gets SIGTERM).
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
if [ -x "$policy_rc_d" ]; then "$policy_rc_d" mariadb start; echo "policy $?"; else echo "no policy"; fi >"$work/apt.log"
case $apt_ends in
  fails) exit 100 ;;
  terminated) kill -TERM "$PPID"; exit 0 ;;
esac
EOF
# The packages' files (mysql.service is the real package's alias of
# mariadb.service, a symbolic link), every unit enabled.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
case $2 in
  mariadb-server) printf '%s\n' /lib/systemd/system/mariadb.service /lib/systemd/system/mysql.service \
                                /lib/systemd/system/mariadb@.service /usr/sbin/mariadbd ;;
  prometheus) echo /lib/systemd/system/prometheus.service ;;
  cmake) echo /usr/bin/cmake ;;
esac
EOF
cat >"$work/bin/systemctl" <<'EOF'
#!/usr/bin/env bash
[ "$1" = is-enabled ] && exit 0
echo "$*" >>"$work/systemctl.log"
EOF
chmod +x "$work/bin/"*
PATH=$work/bin:$PATH

passed=0 failed=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; failed=$((failed + 1)); fi
}

# case | a policy there before | how apt-get ends | what the policy answered | status
while IFS='|' read -r name before ends answered status; do
  rm -f "$policy_rc_d" "$work/apt.log"
  [ "$before" = yes ] && printf '#!/bin/sh\nexit 0\n' >"$policy_rc_d" && chmod +x "$policy_rc_d"
  export apt_ends=$ends
  (apt_get_starting_nothing install foo) >/dev/null 2>&1
  got=$?
  check "$name: the policy answered '$(cat "$work/apt.log")'" [ "$(cat "$work/apt.log")" = "$answered" ]
  check "$name: status $got" [ "$got" = "$status" ]
  if [ "$before" = yes ]; then
    check "$name: the machine's own policy is kept" grep -qx 'exit 0' "$policy_rc_d"
  else
    check "$name: the policy is removed" [ ! -e "$policy_rc_d" ]
  fi
done <<'CASES'
an installation|no|ok|policy 101|0
a failed installation|no|fails|policy 101|100
an installation terminated|no|terminated|policy 101|130
a machine with a policy of its own|yes|ok|policy 0|0
CASES

rm -f "$work/systemctl.log"
disable_installed_daemons cmake mariadb-server prometheus >"$work/said.log"
check "the daemons installed are disabled, each once, no alias or template: $(tr '\n' ';' <"$work/systemctl.log")" \
  [ "$(cat "$work/systemctl.log")" = $'disable --quiet mariadb.service\ndisable --quiet prometheus.service' ]
check "and it says so" [ "$(grep -c 'is not started or enabled' "$work/said.log")" = 2 ]

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
