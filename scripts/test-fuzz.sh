#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) in build-fuzz and fuzzes
# them side by side for FUZZ_SECONDS each (default 60), from their seeds. A
# crash, leak, hang or sanitizer report fails the script, and the input behind
# it is copied to fuzz/regressions/<target>/, where every build's replay tests
# pick it up.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
targets=(decode_fuzzer writer_fuzzer command_line_fuzzer strip_decode_fuzzer gray_dither_fuzzer)

scripts/install-deps.sh build test fuzz
# The float IDCT target compares with libjpeg-turbo's SSE2 routine, assembled
# from the library's source; its seeds are the plain fixtures.
targets+=(idct_fuzzer)
libjpeg_source=$(scripts/libjpeg-source.sh)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVIREX_FUZZ=ON -DTALVIREX_LIBJPEG_SOURCE="$libjpeg_source" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" fuzz_seeds >/dev/null

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
for target in "${targets[@]}"; do
  work="build-fuzz/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/artifacts/")
  seeds=build-fuzz/fuzz/seeds/jpeg
  if [ "$target" = command_line_fuzzer ]; then
    seeds=fuzz/seeds/command_line
  elif [ "$target" = idct_fuzzer ]; then
    seeds=build-fuzz/fuzz/fixtures
    options+=(-dict=fuzz/jpeg.dict)
  else
    options+=(-dict=fuzz/jpeg.dict)
  fi
  # New inputs go to the first folder; seeds and past findings are read only.
  "build-fuzz/fuzz/$target" "${options[@]}" "$work/corpus" "$seeds" \
    "fuzz/regressions/$target" >"$work/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  work="build-fuzz/fuzz-run/$target"
  status=0
  wait "${pids[$i]}" || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  echo "$target: ${execs:-?} executions in ${seconds} s, status $status"
  if [ "$status" -ne 0 ] ||
     grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$work/log"; then
    failed=1
    grep -E 'ERROR:|runtime error:|SUMMARY:|check failed' "$work/log" | head -20 || true
    for finding in "$work"/artifacts/{crash,leak,timeout,oom}-*; do
      [ -e "$finding" ] || continue
      mkdir -p "fuzz/regressions/$target"
      cp "$finding" "fuzz/regressions/$target/"
      echo "  kept as fuzz/regressions/$target/$(basename "$finding"):"
      od -A x -t x1z -v "$finding" | head -16
    done
  fi
done
exit "$failed"
