#!/usr/bin/env bash
# kubernetes_test.sh: the CronJob that packaging/kubernetes/cronjob prints,
# read by kubectl without a cluster: every field survives kubectl's own
# typed reading of it (a misspelt or misplaced field is dropped there, a
# wrong type refused), the volume the history goes on is the README's claim,
# mounted at the pod's XDG_STATE_HOME, and runs never overlap. Skipped (77)
# where kubectl or jq is missing.
set -uo pipefail
cronjob=$(dirname "$0")/../packaging/kubernetes/cronjob
for tool in kubectl jq; do
  command -v $tool >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

passed=0 failed=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; failed=$((failed + 1)); fi
}
# Each scalar of a JSON object with its path, a line each, sorted.
scalars() { jq -c 'paths(scalars) as $p | [$p, getpath($p)]' | sort; }

written=$("$cronjob" registry.example.org/check-database:1 | jq -c .)
# As kubectl's types read it (set env --local decodes objects with a pod
# template; the variable it adds is left out).
typed=$(kubectl set env --local -f - CHECKED=yes -o json <<<"$written" 2>/dev/null \
  | jq -c 'del(..|.env? // empty | .[] | select(.name == "CHECKED"))')
check "the CronJob is read by kubectl" [ -n "$written" -a -n "$typed" ]
lost=$(comm -23 <(scalars <<<"$written") <(scalars <<<"$typed"))
check "every field of the CronJob is one kubectl knows; dropped: $lost" [ -z "$lost" ]

# The pod: the object that holds the containers, wherever the kind puts it.
pod=$(jq -c 'first(..|objects|select(has("containers")))' <<<"$typed")
claim=check-database-history
history_volume=$(jq -r --arg claim "$claim" '.volumes[] | select(.persistentVolumeClaim.claimName == $claim) | .name' <<<"$pod")
mounted=$(jq -r --arg volume "$history_volume" '.containers[0].volumeMounts[] | select(.name == $volume) | .mountPath' <<<"$pod")
state_home=$(jq -r '.containers[0].env[] | select(.name == "XDG_STATE_HOME") | .value' <<<"$pod")
check "the history's claim ($claim) is mounted at XDG_STATE_HOME ($mounted, $state_home)" \
  [ -n "$history_volume" -a -n "$mounted" -a "$mounted" = "$state_home" ]
check "runs never overlap" [ "$(jq -r 'first(..|.concurrencyPolicy? // empty)' <<<"$typed")" = Forbid ]

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
