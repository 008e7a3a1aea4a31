#!/usr/bin/env bash
# Runs the tool under valgrind memcheck over every fixture, each coding
# variant and each crafted fault, and two sources decoded in strips: no
# invalid access, no use of uninitialised memory and no definitely lost block
# in any run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test fuzz
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target talvirex make_fixtures >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tests/support/make_fixtures "$work/fixtures" >/dev/null
# Two sources large enough to be decoded in strips on worker threads (where
# the machine has two CPUs): from restart markers, and by skipping.
build/tests/support/make_fixtures --photo 640 480 90 "$work/fixtures/strips_from_markers.jpg" \
  --row-restarts
build/tests/support/make_fixtures --photo 1024 512 90 "$work/fixtures/strips_by_skipping.jpg"

failed=0
count=0
for jpeg in "$work"/fixtures/*.jpg; do
  name=$(basename "$jpeg" .jpg)
  status=0
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite --log-file="$work/valgrind.log" \
    build/talvirex "$jpeg" "$work/out.bgr" </dev/null >"$work/out" 2>"$work/err" || status=$?
  count=$((count + 1))
  # 0: converted or refused at load; 1: the tool's own failure report.
  if [ "$status" -gt 1 ] || [ -s "$work/valgrind.log" ]; then
    echo "memcheck: $name: status $status"
    cat "$work/valgrind.log" "$work/err"
    failed=1
  fi
  rm -f "$work/out.bgr"
done
echo "memcheck: $count fixtures, $([ $failed = 0 ] && echo clean || echo FAILED)"
exit "$failed"
