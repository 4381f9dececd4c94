# Shared by scripts/run and scripts/test: installs the Debian packages the
# project needs when they are missing, then configures and builds in build/.
# Source it; it defines `install_missing` and `build`.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Packages for building, for running, and for the test server.
required_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libmariadb-dev
  mariadb-server mariadb-client
  fonts-dejavu-core
)

install_missing() {
  local missing=() package
  for package in "${required_packages[@]}" "$@"; do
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
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build [BUILD_DIR [CMAKE_ARGS...]]
build() {
  local dir=${1:-$project_root/build}
  shift || true
  cmake -S "$project_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
