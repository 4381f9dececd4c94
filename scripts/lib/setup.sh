# Shared by scripts/run and scripts/test: installs the Debian packages the
# project needs when they are missing, then configures and builds in build/.
# Source it; it defines `install_missing` and `build`.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Packages for building, for running, for the test server, for the tests on
# a real X server, and for the sanitizer and fuzzing build.
required_packages=(
  cmake g++ make pkg-config dpkg-dev
  qt6-base-dev libmariadb-dev
  mariadb-server mariadb-client
  fonts-dejavu-core desktop-file-utils
  xvfb xauth openssl
  clang libclang-rt-dev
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
  echo "Building in $dir (log: $dir/build.log)"
  mkdir -p "$dir"
  if ! { cmake -S "$project_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
         && cmake --build "$dir" -j"$(nproc)"; } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log" >&2
    echo "The build failed; the whole log is $dir/build.log" >&2
    return 1
  fi
}
