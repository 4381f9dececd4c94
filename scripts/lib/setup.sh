# Shared by scripts/run and scripts/test. Source it; it defines
# `install_missing PACKAGE...`, which installs the Debian packages among those
# named that are missing (as root; otherwise it prints the apt-get line and
# stops), `build DIR [CMAKE_ARGS...]`, which configures and builds in DIR, and
# the package lists below.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# To build and run the program, and for its demo server.
run_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libmariadb-dev libsqlite3-dev
  mariadb-server mariadb-client
  fonts-dejavu-core
)
# Besides those, for the tests: the package test (with lintian, the
# AppStream validator and systemd-analyze), the tests on a real X server (Xvfb), a private session
# bus for the taskbar entry, certificates for TLS, the sanitizer and
# fuzzing build, a real Galera cluster (the provider, and what its rsync
# state transfer uses), promtool for the README's alert rules, and
# libfaketime for a server whose clock disagrees with this machine's.
test_packages=(
  dpkg-dev desktop-file-utils lintian appstream systemd
  xvfb xauth dbus-daemon openssl
  clang libclang-rt-dev
  galera-4 rsync iproute2 lsof
  prometheus libfaketime
)

install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt_get_starting_nothing install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  disable_installed_daemons "${missing[@]}"
}

# Packages installed for their programs alone (the demo's and the tests'
# mariadbd, promtool), whose daemons must not run: on a machine with systemd
# their installation would start and enable mariadb.service and
# prometheus.service, the latter listening on every address.
daemon_packages=(mariadb-server prometheus)

policy_rc_d=/usr/sbin/policy-rc.d

# apt_get_starting_nothing ARGS...: apt-get ARGS with no service started by
# the packages' scripts (Debian's policy-rc.d convention: exit 101, "action
# forbidden"). The policy is put in place only where the machine has none,
# and removed afterwards, however apt-get ends.
apt_get_starting_nothing() {
  if [ -e "$policy_rc_d" ]; then
    apt-get "$@"
    return
  fi
  (
    trap 'exit 130' INT TERM HUP
    # Never over one that appeared meanwhile (noclobber).
    set -C
    printf '#!/bin/sh\n# Put here by %s while it installs packages.\nexit 101\n' \
      "$project_root/scripts" >"$policy_rc_d"
    set +C
    trap 'rm -f "$policy_rc_d"' EXIT
    chmod 755 "$policy_rc_d"
    apt-get "$@"
  )
}

# disable_installed_daemons PACKAGE...: the services of those just installed
# among daemon_packages, stopped and disabled, and said so.
disable_installed_daemons() {
  local package daemon unit file
  command -v systemctl >/dev/null || return 0
  for package in "$@"; do
    for daemon in "${daemon_packages[@]}"; do
      [ "$package" = "$daemon" ] || continue
      for file in $(dpkg-query -L "$package" 2>/dev/null | grep -E '^(/usr)?/lib/systemd/system/[^/@]+\.service$'); do
        [ -L "$file" ] && continue # an alias of another unit
        unit=${file##*/}
        systemctl is-enabled --quiet "$unit" 2>/dev/null || continue
        # --now only where systemd runs; elsewhere nothing was started.
        if [ -d /run/systemd/system ]; then
          systemctl disable --now --quiet "$unit" 2>/dev/null || continue
        else
          systemctl disable --quiet "$unit" 2>/dev/null || continue
        fi
        echo "Installed $package for its programs only: $unit is not started or enabled (systemctl enable --now $unit to run it)."
      done
    done
  done
}

# build [BUILD_DIR [CMAKE_ARGS...]]
build() {
  local dir=${1:-$project_root/build}
  shift || true
  echo "Building in $dir (log: $dir/build.log)"
  mkdir -p "$dir"
  # Where ccache is installed, builds of other clones and of the three test
  # builds reuse what it kept (paths taken relative to the clone).
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$project_root CCACHE_NOHASHDIR=1
  fi
  if ! { cmake -S "$project_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" \
         && cmake --build "$dir" -j"$(nproc)"; } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log" >&2
    echo "The build failed; the whole log is $dir/build.log" >&2
    return 1
  fi
}
