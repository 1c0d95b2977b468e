#!/usr/bin/env bash
# fuzz.sh [seconds|build]: builds the fuzz programs with clang into build/fuzz and runs each on its seed
# corpus (fuzz/corpus/<program>) for the given time, 30 s by default, as many side by side as the
# machine has cores, each inside a private network namespace of its own. Fails on any crash, leak,
# sanitizer report or hang. "build" only builds them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
programs=(session_standard_fuzzer session_own_fuzzer lane_greeting_fuzzer tray_ipc_fuzzer command_line_fuzzer)
out=build/fuzz/runs

# One program's run, already inside its namespace. What it says goes to $out/<program>/summary, read
# out once every run has ended so that runs side by side do not mix their lines.
if [ -n "${VYMORA_FUZZ_PROGRAM:-}" ]; then
  p=$VYMORA_FUZZ_PROGRAM
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export QT_QPA_PLATFORM=offscreen
  # New inputs go to the build tree; the seeds in the checkout are only read.
  mkdir -p "$out/$p/corpus" "$out/$p/findings"
  log=$out/$p/fuzz.log
  summary=$out/$p/summary
  start=$SECONDS
  if build/fuzz/fuzz/"$p" "$out/$p/corpus" "fuzz/corpus/$p" -max_total_time="$seconds" -timeout=25 \
       -max_len=8192 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/$p/findings/" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $p: no finding in $((SECONDS - start)) s, ${runs:-?} runs" >"$summary"
  else
    { echo "fuzz: $p: FINDING (log $log, inputs in $out/$p/findings)"; tail -n 60 "$log"; } >"$summary"
    exit 1
  fi
  exit 0
fi

bash scripts/setup.sh
bash scripts/build.sh fuzz "${programs[@]}"
[ "$seconds" != build ] || exit 0
# The programs listen, some on every interface, some on the fixed ports the options name: each run gets a
# network namespace of its own, where only its own loopback exists, so runs side by side never meet.
netns=(unshare --net)
[ "$(id -u)" -eq 0 ] || netns=(unshare --user --map-root-user --net)
for p in "${programs[@]}"; do
  rm -f "$out/$p/summary" "$out/$p/failed"
done
at_once=$(nproc)
for p in "${programs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do
    wait -n || true
  done
  mkdir -p "$out/$p"
  ( env VYMORA_FUZZ_PROGRAM="$p" "${netns[@]}" bash -c 'ip link set lo up && exec bash scripts/fuzz.sh "$1"' _ "$seconds" \
      || touch "$out/$p/failed" ) &
done
wait
failed=0
for p in "${programs[@]}"; do
  if [ -f "$out/$p/summary" ]; then
    cat "$out/$p/summary"
  else
    echo "fuzz: $p: did not run (see above)"
    failed=1
  fi
  [ ! -f "$out/$p/failed" ] || failed=1
done
exit $failed
