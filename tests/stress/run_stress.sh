#!/usr/bin/env bash
# The index engine's stress runs:
#   1. concurrent writers: WRITERS processes append to (and edit) one shared
#      table with five tags in its production index and two single-index
#      files, while walkers (read-write and read-only handles) walk every
#      tag and find each step in the tag's order; then check is clean, the
#      independent MDX reader agrees, and every record's key is found in
#      every tag;
#   1b. files cut underneath: while walkers walk the table of run 1, a
#      program that ignores the locks cuts its index files to half and
#      writes the bytes back, over and over; the walkers meet errors but
#      no signal, and afterwards every tag checks and every key is found;
#   2. kill -9 at random moments of appends and edits: after each kill,
#      check either passes (and the independent reader agrees) or reports
#      the damage (never a key of a record the table does not have), and
#      reindex repairs it; no record written before a kill is lost;
#   3. a tag of 100-byte keys filled in random order: its depth, the tree
#      check, every key found.
#
#   tests/stress/run_stress.sh [--short|--long] [BUILD_DIR]
#
# --short (the default, run by ctest as stress.short, about half a minute):
#   6 writers of 150 records and 6 walkers, 3 seconds of cuts, 15 kills,
#   40,000 keys (depth 6 or more).
# --long (the full run): 10 writers of 2,000 records and 6 walkers, 30
#   seconds of cuts, 200 kills, 1,000,000 keys (depth 8 or more); some
#   minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
mode=${1:---short}
build=$(cd "${2:-build}" && pwd)
stress=$build/tests/index_stress
dbftool=$build/tools/dbftool/dbftool
oracle=(/usr/bin/python3 tests/tools/oracles/mdx_oracle.py)
case $mode in
  --short) writers=6 records=150 cut_seconds=3 kills=15 keys=40000 min_depth=6 ;;
  --long) writers=10 records=2000 cut_seconds=30 kills=200 keys=1000000 min_depth=8 ;;
  *) echo "usage: $0 [--short|--long] [BUILD_DIR]" >&2; exit 2 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/pagorix-stress-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "stress: $*" >&2; exit 1; }
records_of() { "$dbftool" info "$1/t.dbf" | sed -n 's/^records: //p'; }
check_all() { "$dbftool" check "$1/t.dbf" "$1/a.ndx" "$1/b.ndx"; }

# Walkers of DIR until STOP exists: four read-write handles and two
# read-only ones (their ids in walkers, their output in $work/walk.N).
start_walkers() {
  walkers=()
  for n in 1 2 3 4 5 6; do
    kind=rw
    [ "$n" -gt 4 ] && kind=ro
    "$stress" walk "$1" "$kind" "$2" "${@:3}" > "$work/walk.$n" 2>&1 &
    walkers+=($!)
  done
}
stop_walkers() {
  touch "$1"
  for pid in "${walkers[@]}"; do
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$work"/walk.*; fail "$2: a walker ended with status $status"; }
  done
  rm -f "$1"
}

# 1. Concurrent writers, and walkers beside them.
dir=$work/concurrent
mkdir "$dir"
"$stress" create "$dir"
start_walkers "$dir" "$work/stop"
pids=()
for w in $(seq 1 "$writers"); do
  "$stress" write "$dir" "$w" "$records" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a writer failed"; done
stop_walkers "$work/stop" "beside the concurrent writers"
check_all "$dir" > /dev/null || fail "check after the concurrent writers"
"${oracle[@]}" check "$dir/t.dbf" > /dev/null || fail "the independent reader after the concurrent writers"
"$stress" verify "$dir" || fail "a key not found after the concurrent writers"
echo "concurrent: $writers writers, $(records_of "$dir") records, 5 tags and 2 single-index files in step;" \
  "$(cat "$work"/walk.* | awk '{w += $3; e += $5} END {print w " walks of " e " entries, each in order"}')"

# 1b. Index files cut underneath walkers.
start_walkers "$dir" "$work/stop" --errors-allowed
cuts=$("$stress" cut "$dir" "$cut_seconds") || fail "the cutter failed"
stop_walkers "$work/stop" "while the index files were cut"
check_all "$dir" > /dev/null || fail "check after the cuts"
"$stress" verify "$dir" > /dev/null || fail "a key not found after the cuts"
echo "${cuts#cut: } under 6 walkers;" \
  "$(cat "$work"/walk.* | awk '{w += $3; x += $7} END {print w " walks, " x " errors, no signal"}')"

# 2. Kills at random moments.
dir=$work/kill
mkdir "$dir"
"$stress" create "$dir"
damaged=0
for k in $(seq 1 "$kills"); do
  before=$(records_of "$dir")
  "$stress" write "$dir" $((k % 5 + 1)) 1000000 &
  pid=$!
  sleep "0.$(printf %03d $((RANDOM % 400 + 20)))"
  kill -9 "$pid"
  wait "$pid" 2> /dev/null || true
  if ! out=$(check_all "$dir" 2>&1); then
    damaged=$((damaged + 1))
    case $out in *"which the table does not have"*) fail "kill $k: $out" ;; esac
    "$dbftool" reindex "$dir/t.dbf" "$dir/a.ndx" "$dir/b.ndx" || fail "kill $k: reindex after: $out"
    check_all "$dir" > /dev/null || fail "kill $k: check after reindex"
  fi
  "${oracle[@]}" check "$dir/t.dbf" > /dev/null || fail "kill $k: the independent reader finds what check passed"
  after=$(records_of "$dir")
  [ "$after" -ge "$before" ] || fail "kill $k: $before records before, $after after"
done
"$stress" verify "$dir" || fail "a key not found after the kills"
echo "kill: $kills kills, $(records_of "$dir") records; $damaged left damage, every one reported by check and repaired by reindex"

# 3. A deep tree.
mkdir "$work/deep"
out=$("$stress" deep "$work/deep" "$keys") || fail "$out"
echo "$out"
depth=$(echo "$out" | sed -n 's/.*depth \([0-9]*\).*/\1/p')
[ "$depth" -ge "$min_depth" ] || fail "a tree of $keys keys of depth $depth, not $min_depth or more"
