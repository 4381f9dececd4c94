#!/usr/bin/env bash
# package_test.sh BUILD_DIR: builds the Debian packages, unpacks them into a
# temporary folder and checks what each holds and declares.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() { # check DESCRIPTION COMMAND...
  if "${@:2}" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1"; fi
}
lacks() { # lacks PATTERN TEXT: no match of the extended PATTERN in TEXT
  ! grep -Eq "$1" <<<"$2"
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; echo "0 passed, 1 failed"; exit 1; }
# Two packages: the command line, which a server without a display installs
# alone, and the window, which depends on it.
cli_deb=$(ls "$work"/out/check-database_*.deb)
gui_deb=$(ls "$work"/out/check-database-gui_*.deb)
check "exactly the two packages are built" test "$(ls "$work"/out/*.deb | wc -l)" -eq 2
dpkg-deb -x "$cli_deb" "$work/cli"
dpkg-deb -x "$gui_deb" "$work/gui"
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
gui_depends=$(dpkg-deb -f "$gui_deb" Depends)
echo "check-database Depends: $cli_depends"
echo "check-database-gui Depends: $gui_depends"
window_libraries='libQt6(Widgets|Gui|DBus)|libX11|libxcb|libGL[.X]|libEGL|libOpenGL'

check "the command is installed and executable" test -x "$work/cli/usr/bin/check-database"
check "the command-line package holds no window file" \
  test -z "$(find "$work/cli" -name '*window*' -o -name '*.desktop' -o -name '*.svg' -o -name '*.metainfo.xml')"
# A run on a server without a display loads no window library, nor Qt at
# all, and the package installs none.
check "the command links no window library" lacks "$window_libraries" "$(ldd "$work/cli/usr/bin/check-database")"
check "the command links no Qt library" lacks 'libQt6' "$(ldd "$work/cli/usr/bin/check-database")"
check "the command-line package depends on no Qt, window or X library" \
  lacks 'libqt6|libx11|libxcb|libgl1|libglx|libegl|libopengl' "$cli_depends"
check "the command-line package depends on the MariaDB client library" grep -q "libmariadb3" <<<"$cli_depends"
# The units as systemd reads them, the program they start pointed at the one
# unpacked here.
units=$work/cli/lib/systemd/system
check "the timer's service starts the installed program" grep -q '^ExecStart=/usr/bin/check-database ' "$units/check-database@.service"
mkdir "$work/units"
sed "s|/usr/bin/check-database|$work/cli/usr/bin/check-database|" "$units/check-database@.service" >"$work/units/check-database@.service"
cp "$units/check-database@.timer" "$work/units/"
if SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze verify --man=no "$work/units/check-database@weekly.service" \
     "$work/units/check-database@weekly.timer" >"$work/units.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL: systemd-analyze verify"; cat "$work/units.log"
fi
check "the manual page is installed" test -f "$work/cli/usr/share/man/man1/check-database.1.gz"
check "the manual page gives the exit codes" sh -c "zcat '$work/cli/usr/share/man/man1/check-database.1.gz' | grep -q 'EXIT STATUS'"

check "the window program is installed where the command finds it" \
  test -x "$work/gui/usr/libexec/check-database/check-database-window"
check "the window's package depends on the command's of the same version" \
  grep -q "check-database (= $(dpkg-deb -f "$cli_deb" Version))" <<<"$gui_depends"
check "the window's package depends on the Qt 6 widgets library" grep -q "libqt6widgets6" <<<"$gui_depends"
check "the desktop entry is installed" test -f "$work/gui/usr/share/applications/check-database.desktop"
check "the desktop entry is valid" desktop-file-validate "$work/gui/usr/share/applications/check-database.desktop"
check "the desktop entry starts the program" grep -qx "Exec=check-database" "$work/gui/usr/share/applications/check-database.desktop"
check "the icon is installed" test -f "$work/gui/usr/share/icons/hicolor/scalable/apps/check-database.svg"
metainfo=$(ls "$work"/gui/usr/share/metainfo/*.metainfo.xml)
check "the AppStream metadata launches the desktop entry" grep -q '<launchable type="desktop-id">check-database.desktop</launchable>' "$metainfo"
if appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL: appstreamcli validate"; cat "$work/appstream.log"
fi

for package in cli gui; do
  deb=${package}_deb; deb=${!deb}
  name=$(dpkg-deb -f "$deb" Package)
  check "$name: no test program is packaged" test -z "$(find "$work/$package" -name 'tst_*')"
  check "$name: the file is named as Debian names packages (lower case)" \
    grep -qx "${name}_[0-9.]*_[a-z0-9]*\.deb" <<<"$(basename "$deb")"
  check "$name: the copyright file gives the licence" grep -q '^License: GPL-2+' "$work/$package/usr/share/doc/$name/copyright"
  check "$name: the changelog is installed" test -f "$work/$package/usr/share/doc/$name/changelog.gz"
  # lintian: no error and no warning. Its informational tags are not
  # failures; those it gives today are binary-has-unneeded-section (CPack
  # strips symbols but not the .comment section, which costs a few bytes).
  if lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "FAIL: lintian $name"; cat "$work/lintian.log"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
