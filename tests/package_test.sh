#!/usr/bin/env bash
# package_test.sh BUILD_DIR: builds the Debian package, unpacks it into a
# temporary folder and checks what it holds and what it declares.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() { # check DESCRIPTION COMMAND...
  if "${@:2}" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1"; fi
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; echo "0 passed, 1 failed"; exit 1; }
deb=$(ls "$work"/out/check-database_*.deb)
dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"

check "the program is installed and executable" test -x "$work/root/usr/bin/check-database"
check "the desktop entry is installed" test -f "$work/root/usr/share/applications/check-database.desktop"
check "the desktop entry is valid" desktop-file-validate "$work/root/usr/share/applications/check-database.desktop"
check "the desktop entry starts the program" grep -qx "Exec=check-database" "$work/root/usr/share/applications/check-database.desktop"
check "the icon is installed" test -f "$work/root/usr/share/icons/hicolor/scalable/apps/check-database.svg"
check "the package depends on the Qt 6 widgets library" grep -q "libqt6widgets6" <<<"$depends"
check "the package depends on the MariaDB client library" grep -q "libmariadb3" <<<"$depends"
check "the manual page is installed" test -f "$work/root/usr/share/man/man1/check-database.1.gz"
check "the manual page gives the exit codes" sh -c "zcat '$work/root/usr/share/man/man1/check-database.1.gz' | grep -q 'EXIT STATUS'"
check "no test program is packaged" test -z "$(find "$work/root" -name 'tst_*')"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
