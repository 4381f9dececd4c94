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
deb=$(ls "$work"/out/*.deb)
dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"

check "the program is installed and executable" test -x "$work/root/usr/bin/check-database"
check "the window program is installed where the command finds it" \
  test -x "$work/root/usr/libexec/check-database/check-database-window"
# A run on a server without a display loads no window library.
check "the command links no window library" \
  sh -c "! ldd '$work/root/usr/bin/check-database' | grep -E 'libQt6(Widgets|Gui|DBus)|libX11|libxcb|libGL|libEGL'"
check "the desktop entry is installed" test -f "$work/root/usr/share/applications/check-database.desktop"
check "the desktop entry is valid" desktop-file-validate "$work/root/usr/share/applications/check-database.desktop"
check "the desktop entry starts the program" grep -qx "Exec=check-database" "$work/root/usr/share/applications/check-database.desktop"
check "the icon is installed" test -f "$work/root/usr/share/icons/hicolor/scalable/apps/check-database.svg"
check "the package depends on the Qt 6 widgets library" grep -q "libqt6widgets6" <<<"$depends"
check "the package depends on the MariaDB client library" grep -q "libmariadb3" <<<"$depends"
# The units as systemd reads them, the program they start pointed at the one
# unpacked here.
units=$work/root/lib/systemd/system
check "the timer's service starts the installed program" grep -q '^ExecStart=/usr/bin/check-database ' "$units/check-database@.service"
mkdir "$work/units"
sed "s|/usr/bin/check-database|$work/root/usr/bin/check-database|" "$units/check-database@.service" >"$work/units/check-database@.service"
cp "$units/check-database@.timer" "$work/units/"
if SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze verify --man=no "$work/units/check-database@weekly.service" \
     "$work/units/check-database@weekly.timer" >"$work/units.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL: systemd-analyze verify"; cat "$work/units.log"
fi
check "the manual page is installed" test -f "$work/root/usr/share/man/man1/check-database.1.gz"
check "the manual page gives the exit codes" sh -c "zcat '$work/root/usr/share/man/man1/check-database.1.gz' | grep -q 'EXIT STATUS'"
check "no test program is packaged" test -z "$(find "$work/root" -name 'tst_*')"
check "the file is named as Debian names packages (lower case)" grep -qx 'check-database_[0-9.]*_[a-z0-9]*\.deb' <<<"$(basename "$deb")"
check "the copyright file gives the licence" grep -q '^License: GPL-2+' "$work/root/usr/share/doc/check-database/copyright"
check "the changelog is installed" test -f "$work/root/usr/share/doc/check-database/changelog.gz"
metainfo=$(ls "$work"/root/usr/share/metainfo/*.metainfo.xml)
check "the AppStream metadata launches the desktop entry" grep -q '<launchable type="desktop-id">check-database.desktop</launchable>' "$metainfo"
if appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL: appstreamcli validate"; cat "$work/appstream.log"
fi
# lintian: no error and no warning. Its informational tags are not failures;
# those it gives today are binary-has-unneeded-section (CPack strips symbols
# but not the .comment section, which costs a few bytes).
if lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL: lintian"; cat "$work/lintian.log"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
