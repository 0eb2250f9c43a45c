#!/usr/bin/env bash
# velmo-scan's progress line as a person sees it, in a real terminal (tmux):
# shown on standard error while a long scan runs, gone when it ends, never
# in the records, and as wide as the terminal allows: 200 columns and 40.
#   1. names from a pipe, so not known in advance: the count and the rate;
#   2. a list file of known length: done/total, the share and the time left;
#   3. a directory walk: once the walk is over (the count ahead of the scan
#      ends long before the line first shows), done/total, the share and the
#      time left, as for a list;
#   4. a list file that names the directory: the same.
#
#   progress_in_tmux.sh VELMO_SCAN SAMPLE_IMAGE
set -euo pipefail
scan=$1
sample=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
work=$(mktemp -d)
server=velmo-progress-$$
panes=0
trap 'for n in $(seq 0 "$panes"); do tmux -L "$server-$n" kill-server 2>/dev/null || true; done; rm -rf "$work"' EXIT

# Images whose checksum reads 32 MiB of holes, so that each takes a while.
mkdir -p "$work/tree/inner"
for i in $(seq 1 400); do
  cp "$sample" "$work/tree/inner/image$i.exe"
  truncate -s 32M "$work/tree/inner/image$i.exe"
done
for i in $(seq 1 400); do echo "$work/tree/inner/image$i.exe"; done >"$work/list.txt"

fail() {
  echo "$1"
  echo "--- the pane during the scan:"
  cat "$work/during.txt"
  echo "--- every progress line seen:"
  cat "$work/seen.txt"
  echo "--- after it:"
  cat "$work/after.txt"
  exit 1
}

# Runs `command` (its records into records.jsonl) in a pane `columns` wide,
# and captures the pane while it runs and after it.
in_pane() {  # columns, command
  local columns=$1 command=$2
  rm -f "$work/status" "$work/records.jsonl"
  cat >"$work/run.sh" <<RUN
$command >'$work/records.jsonl'
echo \$? >'$work/status'
sleep 60
RUN
  # A server of its own for each pane, the one before stopped.
  tmux -L "$server-$panes" kill-server 2>/dev/null || true
  panes=$((panes + 1))
  local pane=$server-$panes
  tmux -L "$pane" new-session -d -x "$columns" -y 12 "bash '$work/run.sh'"
  # The pane as it last showed a progress line while the scan ran, and
  # every progress line seen (a stream's total becomes known at its end, so
  # the last line alone may already show it).
  : >"$work/during.txt"
  : >"$work/seen.txt"
  for _ in $(seq 1 300); do
    [ -s "$work/status" ] && break
    tmux -L "$pane" capture-pane -p >"$work/now.txt"
    if grep '^velmo-scan: ' "$work/now.txt" >>"$work/seen.txt"; then cp "$work/now.txt" "$work/during.txt"; fi
    sleep 0.2
  done
  sleep 0.3
  tmux -L "$pane" capture-pane -p >"$work/after.txt"
  [ "$(cat "$work/status" 2>/dev/null)" = 0 ] || fail "the scan did not end with status 0: $command"
  ! grep -q 'files/s' "$work/after.txt" || fail "the progress line was not cleared at the end"
  ! grep -q 'files/s' "$work/records.jsonl" || fail "the progress line went into the records"
  # No row of the pane is wider than the terminal leaves free.
  awk -v max=$((columns - 1)) 'length($0) > max { exit 1 }' "$work/during.txt" ||
    fail "a row wider than $((columns - 1)) columns"
}

# 1. A slow stream of names: no total.
in_pane 200 "for i in \$(seq 1 60); do echo '$sample'; sleep 0.05; done | '$scan' --files-from - --format jsonl --no-summary"
grep -Eq '^velmo-scan: [0-9]+ files, [0-9]+ files/s$' "$work/seen.txt" || fail "no progress line while names came"
[ "$(wc -l <"$work/records.jsonl")" = 60 ] || fail "not one record per name"
grep -E '^velmo-scan: [0-9]+ files, ' "$work/seen.txt" | tail -1

# 2. A list of known length: done/total, share, time left; cut at 40 columns.
in_pane 200 "'$scan' -j 1 --checksum --files-from '$work/list.txt' --format jsonl --no-summary"
grep -Eq '^velmo-scan: [0-9]+/400 files \([0-9]+%\), [0-9]+ files/s, [0-9]+:[0-9][0-9] left$' "$work/during.txt" ||
  fail "no total, share and time left for a list of known length"
grep 'files/s' "$work/during.txt"
in_pane 40 "'$scan' -j 1 --checksum --files-from '$work/list.txt' --format jsonl --no-summary"
grep -Eq '^velmo-scan: [0-9]+/400 files \([0-9]+%\)' "$work/during.txt" || fail "no progress line at 40 columns"
grep 'velmo-scan' "$work/during.txt"

# 3. A walk: the total and the time left once the walk is over, from the
# first line shown.
total_line='^velmo-scan: [0-9]+/400 files \([0-9]+%\), [0-9]+ files/s, [0-9]+:[0-9][0-9] left$'
in_pane 200 "'$scan' -j 1 --checksum '$work/tree' --format jsonl --no-summary"
grep -Eq "$total_line" "$work/during.txt" || fail "no total and time left during a walk"
! grep -Eq '^velmo-scan: [0-9]+ files, ' "$work/seen.txt" || fail "a line without the total once the walk was over"
grep 'files/s' "$work/during.txt"
[ "$(wc -l <"$work/records.jsonl")" = 400 ] || fail "not one record per file of the walk"

# 4. A list file naming the directory: walked in its place, and counted.
echo "$work/tree" >"$work/dirs.txt"
in_pane 200 "'$scan' -j 1 --checksum --files-from '$work/dirs.txt' --format jsonl --no-summary"
grep -Eq "$total_line" "$work/during.txt" || fail "no total and time left for a listed directory"
grep 'files/s' "$work/during.txt"
echo "the progress line showed what was known, fitted the terminal and was cleared at the end"
