#!/usr/bin/env bash
# velmo-scan's progress line as a person sees it, in a real terminal (tmux):
# shown on standard error while a long scan runs, gone when it ends, and
# never in the records.
#
#   progress_in_tmux.sh VELMO_SCAN SAMPLE_IMAGE
set -euo pipefail
scan=$1
sample=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
work=$(mktemp -d)
server=velmo-progress-$$
trap 'tmux -L "$server" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# A slow stream of names keeps the scan going for about three seconds.
cat >"$work/run.sh" <<RUN
for i in \$(seq 1 60); do echo '$sample'; sleep 0.05; done |
  '$scan' --files-from - --format jsonl >'$work/records.jsonl'
echo \$? >'$work/status'
sleep 60
RUN
tmux -L "$server" new-session -d -x 100 -y 12 "bash '$work/run.sh'"
sleep 2
tmux -L "$server" capture-pane -p >"$work/during.txt"
for _ in $(seq 1 100); do
  [ -s "$work/status" ] && break
  sleep 0.2
done
sleep 0.3
tmux -L "$server" capture-pane -p >"$work/after.txt"

fail() {
  echo "$1"
  echo "--- the pane during the scan:"
  cat "$work/during.txt"
  echo "--- after it:"
  cat "$work/after.txt"
  exit 1
}
[ "$(cat "$work/status" 2>/dev/null)" = 0 ] || fail "the scan did not end with status 0"
grep -Eq 'velmo-scan: [0-9]+ files, [0-9]+ files/s' "$work/during.txt" || fail "no progress line while the scan ran"
! grep -q 'files/s' "$work/after.txt" || fail "the progress line was not cleared at the end"
[ "$(wc -l <"$work/records.jsonl")" = 60 ] || fail "not one record per name"
! grep -q 'files/s' "$work/records.jsonl" || fail "the progress line went into the records"
echo "the progress line showed while the scan ran and was cleared at its end:"
grep "files/s" "$work/during.txt"
