#!/usr/bin/env bash
# The test runner's report: every step runs while they pass; the first failure names itself,
# the steps left unrun and the command that reruns it, and its exit status is the runner's.
set -u
source "$(dirname "$0")/../../scripts/steps.sh"
fails=0
check() {  # check <what> <expected line> <output>
  if ! grep -qxF -- "$2" <<<"$3"; then
    echo "FAIL: $1: no line '$2' in:"; echo "$3"; fails=1
  fi
}

out=$(run_steps "one|true" "two|true" 2>&1); status=$?
[ "$status" -eq 0 ] || { echo "FAIL: passing steps answered $status"; fails=1; }
check "passing" "scripts/test: two done in 0s" "$out"

flaky() { return 3; }
RERUN_flaky="rerun flaky here"
out=$(run_steps "first|true" "second|flaky" "third|echo ran third" "fourth|true" 2>&1); status=$?
[ "$status" -eq 3 ] || { echo "FAIL: the failed step's status 3 became $status"; fails=1; }
check "failed step" "scripts/test: second FAILED (exit 3) after 0s" "$out"
check "unrun steps" "scripts/test: not run: third, fourth" "$out"
check "rerun" "scripts/test: rerun the failed step with: rerun flaky here" "$out"
if grep -q "ran third" <<<"$out"; then echo "FAIL: a step ran after the failure"; fails=1; fi

out=$(run_steps "only|false" 2>&1)
check "plain command" "scripts/test: rerun the failed step with: false" "$out"
if grep -q "not run" <<<"$out"; then echo "FAIL: a last step named unrun steps"; fails=1; fi
exit "$fails"
