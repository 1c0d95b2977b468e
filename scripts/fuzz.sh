#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the fuzz programs with clang into build/fuzz and runs each on its seed
# corpus (fuzz/corpus/<program>) for the given time, 30 s by default, one process at a time, inside a
# private network namespace. Fails on the first crash, leak, sanitizer report or hang.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
programs=(session_standard_fuzzer session_own_fuzzer lane_greeting_fuzzer tray_ipc_fuzzer command_line_fuzzer)

if [ "${VYMORA_FUZZ_NETNS:-}" != 1 ]; then
  bash scripts/setup.sh
  bash scripts/build.sh fuzz "${programs[@]}"
  # The lane programs listen on every interface: in a namespace of its own, only its loopback exists.
  netns=(unshare --net)
  [ "$(id -u)" -eq 0 ] || netns=(unshare --user --map-root-user --net)
  exec env VYMORA_FUZZ_NETNS=1 "${netns[@]}" bash -c 'ip link set lo up && exec bash scripts/fuzz.sh "$1"' _ "$seconds"
fi

out=build/fuzz/runs
mkdir -p "$out"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
failed=0
for p in "${programs[@]}"; do
  # New inputs go to the build tree; the seeds in the checkout are only read.
  mkdir -p "$out/$p/corpus" "$out/$p/findings"
  log=$out/$p/fuzz.log
  start=$SECONDS
  if build/fuzz/fuzz/"$p" "$out/$p/corpus" "fuzz/corpus/$p" -max_total_time="$seconds" -timeout=25 \
       -max_len=8192 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/$p/findings/" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $p: no finding in $((SECONDS - start)) s, ${runs:-?} runs"
  else
    echo "fuzz: $p: FINDING (log $log, inputs in $out/$p/findings)"
    tail -n 60 "$log"
    failed=1
  fi
done
exit $failed
