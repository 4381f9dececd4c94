#!/usr/bin/env bash
# alert_rules_test.sh: the README's alert rules, as Prometheus evaluates them
# (promtool test rules), on the series a run writes: a healthy run, a table's
# error, a run that never connected, a table not checked lately, and no run
# at all.
set -uo pipefail
readme=$(dirname "$0")/../README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The YAML block after "Alert rules".
awk '/^Alert rules/ { found = 1 } found && /^```yaml/ { inside = 1; next } inside && /^```/ { exit } inside' \
  "$readme" >"$work/rules.yml"
grep -q 'alert:' "$work/rules.yml" || { echo "FAIL: no alert rules in the README"; echo "0 passed, 1 failed"; exit 1; }

cat >"$work/tests.yml" <<'YAML'
rule_files: [rules.yml]
evaluation_interval: 1m
tests:
  - name: a healthy run fires nothing
    interval: 1m
    input_series:
      - {series: 'check_database_exit_code{operation="check"}', values: '0x10'}
      - {series: 'check_database_start_time_seconds{operation="check"}', values: '0x10'}
      - {series: 'check_database_last_success_timestamp_seconds{operation="check"}', values: '0x10'}
      - {series: 'check_database_tables{operation="check",outcome="error"}', values: '0x10'}
      - {series: 'check_database_rows_lost{operation="check"}', values: '0x10'}
    alert_rule_test:
      - {eval_time: 5m, alertname: TableAnsweredAnError}
      - {eval_time: 5m, alertname: TableMaintenanceFailed}
      - {eval_time: 5m, alertname: NoSuccessfulTableCheck}
      - {eval_time: 5m, alertname: NoTableCheckRun}
  - name: a run that never connected
    interval: 1m
    input_series:
      - {series: 'check_database_exit_code{operation="check"}', values: '2x10'}
      - {series: 'check_database_start_time_seconds{operation="check"}', values: '0x10'}
    alert_rule_test:
      - eval_time: 5m
        alertname: TableMaintenanceFailed
        exp_alerts:
          - exp_labels: {operation: check}
            exp_annotations: {summary: "The last check run exited 2"}
      - eval_time: 5m
        alertname: NoSuccessfulTableCheck
        exp_alerts:
          - exp_labels: {operation: check}
            exp_annotations: {summary: "No successful check of the tables for 8 days"}
  - name: a table that answered an error
    interval: 1m
    input_series:
      - {series: 'check_database_exit_code{operation="check",server="db1:3306"}', values: '3x10'}
      - {series: 'check_database_tables{operation="check",server="db1:3306",outcome="error"}', values: '1x10'}
      - {series: 'check_database_start_time_seconds{operation="check",server="db1:3306"}', values: '0x10'}
      - {series: 'check_database_last_success_timestamp_seconds{operation="check",server="db1:3306"}', values: '0x10'}
    alert_rule_test:
      - eval_time: 5m
        alertname: TableAnsweredAnError
        exp_alerts:
          - exp_labels: {operation: check, server: "db1:3306", outcome: error}
            exp_annotations: {summary: "A table answered an error in the last check run"}
      - {eval_time: 5m, alertname: NoSuccessfulTableCheck}
  - name: some table not checked OK for 9 days, by the run history
    interval: 1m
    input_series:
      - {series: 'check_database_oldest_check_age_seconds{operation="analyze",server="db1:3306"}', values: '777600x10'}
      - {series: 'check_database_oldest_check_age_seconds{operation="check",server="db2:3306"}', values: '3600x10'}
    alert_rule_test:
      - eval_time: 5m
        alertname: TableNotCheckedLately
        exp_alerts:
          - exp_labels: {operation: analyze, server: "db1:3306"}
            exp_annotations: {summary: "A table was last checked OK 9d 0h 0m 0s ago"}
  - name: a table never checked OK
    interval: 1m
    input_series:
      - {series: 'check_database_oldest_check_age_seconds{operation="check"}', values: '+Inf'}
    alert_rule_test:
      - eval_time: 0m
        alertname: TableNotCheckedLately
        exp_alerts:
          - exp_labels: {operation: check}
            exp_annotations: {summary: "A table was last checked OK +Inf ago"}
  - name: no run at all
    interval: 1h
    input_series:
      - {series: 'up{job="node"}', values: '1x30'}
    alert_rule_test:
      - {eval_time: 12h, alertname: NoTableCheckRun}
      - eval_time: 25h
        alertname: NoTableCheckRun
        exp_alerts:
          - exp_labels: {operation: check}
            exp_annotations: {summary: "No check of the tables has written its metrics file"}
YAML

if ! command -v promtool >/dev/null; then
  echo "promtool is not installed (Debian package prometheus): the rules were not evaluated"
  echo "0 passed, 0 failed, 1 skipped"
  exit 0
fi
if (cd "$work" && promtool test rules tests.yml); then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  exit 1
fi
