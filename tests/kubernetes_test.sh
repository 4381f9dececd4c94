#!/usr/bin/env bash
# kubernetes_test.sh: the Kubernetes manifest, read by kubectl without a
# cluster (kubectl create --dry-run=client needs one to look the kinds up):
# every field of the CronJob survives kubectl's own typed reading of it (a
# misspelt or misplaced field is dropped there, a wrong type refused), and
# the volume the history goes on is the claim the manifest makes, mounted
# at the pod's XDG_STATE_HOME. Skipped (77) where kubectl or jq is missing.
set -uo pipefail
manifest=$(dirname "$0")/../packaging/kubernetes/check-database.yaml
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

# As written (kubectl label --local reads without types; the label it adds
# is left out), and as kubectl's types read it (set env --local decodes
# objects with a pod template).
written=$(kubectl label --local -f "$manifest" checked=yes -o json \
  | jq -c 'if .kind == "List" then .items[] else . end | select(.kind == "CronJob") | del(.metadata.labels)')
typed=$(kubectl set env --local -f "$manifest" CHECKED=yes -o json 2>/dev/null | jq -c 'select(.kind == "CronJob")')
check "the CronJob is read by kubectl" [ -n "$written" -a -n "$typed" ]
lost=$(comm -23 <(scalars <<<"$written") <(scalars <<<"$typed"))
check "every field of the CronJob is one kubectl knows; dropped: $lost" [ -z "$lost" ]

claim=$(kubectl label --local -f "$manifest" checked=yes -o json \
  | jq -r 'if .kind == "List" then .items[] else . end | select(.kind == "PersistentVolumeClaim") | .metadata.name')
pod=$(jq -c '.spec.jobTemplate.spec.template.spec' <<<"$typed")
history_volume=$(jq -r --arg claim "$claim" '.volumes[] | select(.persistentVolumeClaim.claimName == $claim) | .name' <<<"$pod")
mounted=$(jq -r --arg volume "$history_volume" '.containers[0].volumeMounts[] | select(.name == $volume) | .mountPath' <<<"$pod")
state_home=$(jq -r '.containers[0].env[] | select(.name == "XDG_STATE_HOME") | .value' <<<"$pod")
check "the history's claim ($claim) is mounted at XDG_STATE_HOME ($mounted, $state_home)" \
  [ -n "$claim" -a -n "$mounted" -a "$mounted" = "$state_home" ]
check "runs never overlap" [ "$(jq -r '.spec.concurrencyPolicy' <<<"$typed")" = Forbid ]

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
