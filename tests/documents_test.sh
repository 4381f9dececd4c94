#!/usr/bin/env bash
# documents_test.sh PROGRAM: --help, the manual page and README.md say the
# same: the same long options (--help against the manual page's OPTIONS),
# the same exit codes, and the same cron line.
set -uo pipefail
program=$1
root=$(cd "$(dirname "$0")/.." && pwd)
manual=$root/packaging/check-database.1
readme=$root/README.md

passed=0 failed=0
same() { # same WHAT TEXT1 TEXT2
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $1 differ:"
    diff <(echo "$2") <(echo "$3") | sed 's/^/  /'
    failed=$((failed + 1))
  fi
}
# The manual page's text without its escapes: \- is -, \fX changes the font.
plain() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/"//g'; }

help=$("$program" --help)
# --help: an option's names start its entry, two spaces in; its description
# is further in.
help_options=$(grep -E '^  -' <<<"$help" | sed -E 's/^  //; s/ {2,}.*//' \
  | grep -oE -- '--[a-z0-9-]+' | sort -u)
# The manual page: the line after each .TP of OPTIONS.
manual_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$manual" | awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' \
  | plain | grep -oE -- '--[a-z0-9-]+' | sort -u)
same "the long options of --help (<) and of the manual page (>)" "$help_options" "$manual_options"

help_codes=$(sed -n '/^Exit codes/,/^$/p' <<<"$help" | grep -oE '^  [0-9]+ ' | tr -d ' ' | sort -n)
manual_codes=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$manual" | awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' \
  | grep -oE '[0-9]+' | sort -n)
readme_codes=$(grep -oE '^\| [0-9]+ \|' "$readme" | grep -oE '[0-9]+' | sort -n)
same "the exit codes of --help (<) and the manual page (>)" "$help_codes" "$manual_codes"
same "the exit codes of --help (<) and README.md (>)" "$help_codes" "$readme_codes"

readme_cron=$(sed -n '/^```cron$/,/^```$/p' "$readme" | grep -v '^```')
manual_cron=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$manual" | plain | grep -E '^[0-9*]+ [0-9*]+ ')
same "the cron line of README.md (<) and the manual page (>)" "$readme_cron" "$manual_cron"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
