#!/usr/bin/env bash
# Long fuzz campaigns, one target after another: each runs from the committed seeds until it has
# done RUNS executions or SECONDS seconds, then its work corpus is minimised and the new units are
# added to fuzz/corpus/<target>/. One summary line per target goes to stdout.
# Usage: tools/fuzz-campaign.sh BIN_DIR WORK_DIR SECONDS TARGET...   (targets without "fuzz_")
# Environment: RUNS (default 10000000), NICE (default 19); MERGE_ONLY=1 minimises and reports a
# work corpus and log that a run left (after the fuzzer was left running on its own).
set -euo pipefail
bin=$1 work=$2 seconds=$3
shift 3
runs=${RUNS:-10000000}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work"
for name in "$@"; do
  exe="$bin/fuzz_$name"
  [ -x "$exe" ] || { echo "no $exe" >&2; exit 2; }
  corpus="$work/$name.corpus" fresh="$work/$name.min" log="$work/$name.log"
  status=0
  if [ -z "${MERGE_ONLY:-}" ]; then
    rm -rf "$corpus" "$fresh"
    mkdir -p "$corpus" "$fresh"
    [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
    # A smaller ASan quarantine still catches a use after free inside one execution and keeps the
    # allocator from touching fresh pages on every input; the symbolizer per new function is noise.
    # In a subshell of its own, so that `times` reports this fuzzer's CPU time (user and system)
    # and not the sum of every target this call ran before it; a run beside other work shows it
    # better than its wall-clock seconds.
    (
      ASAN_OPTIONS=quarantine_size_mb=32 nice -n "${NICE:-19}" "$exe" -seed=1 -runs="$runs" \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_funcs=0 -print_final_stats=1 \
        -artifact_prefix="$work/$name-" "$corpus" >"$log" 2>&1 || s=$?
      times >"$log.times"  # a builtin in a pipeline would report its subshell's children
      exit "${s:-0}"
    ) || status=$?
    tail -n 1 "$log.times" | sed 's/^/cpu (user system): /' >>"$log"
    rm -f "$log.times"
  fi
  rm -rf "$fresh"
  mkdir -p "$fresh"
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$fresh/"
  nice -n "${NICE:-19}" "$exe" -merge=1 -rss_limit_mb=2048 -timeout=25 "$fresh" "$corpus" >>"$log" 2>&1 || true
  added=0
  for f in "$fresh"/*; do
    base=${f##*/}
    [ -e "$root/fuzz/corpus/$name/$base" ] && continue
    mkdir -p "$root/fuzz/corpus/$name"
    cp "$f" "$root/fuzz/corpus/$name/" && added=$((added + 1))
  done
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  findings=$(find "$work" -maxdepth 1 -name "$name-*" | wc -l)
  cpu=$(sed -n 's/^cpu (user system): //p' "$log" | tail -n 1 | tr ' ' '+')
  echo "$name executions=${execs:-?} seconds=${secs:-?} cpu=${cpu:-?} exec/s=${rate:-?} peak_rss_mb=${rss:-?} exit=$status findings=$findings new_units=$added corpus=$(ls "$root/fuzz/corpus/$name" | wc -l)"
done
