#!/usr/bin/env bash
# The x86-64 build with SIMD off (build-portable), whose float IDCT is the
# portable reproduction of libjpeg-turbo's x86-64 SSE2 routine: its unit and
# end-to-end tests, with Debian's djpeg (which runs the SSE2 routine) as the
# oracle, including the whole-decode check of the routine against the SSE2 one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-portable.sh build-portable
echo "Unit tests of build-portable (x86-64, SIMD off)"
build-portable/tests/unit_tests --gtest_brief=1 </dev/null
echo "End-to-end tests against build-portable/talvirex"
build-portable/tests/e2e_tests --gtest_brief=1 </dev/null
