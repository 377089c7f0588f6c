#!/usr/bin/env bash
# Builds the engine, the workers and the window with ThreadSanitizer and runs the tests
# that share records and the ledger between threads, and every window test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build-tsan" -DFO_SANITIZE=thread -DFO_BUILD_BENCH=OFF
export QT_QPA_PLATFORM=offscreen
# Qt is not built with ThreadSanitizer: its thread pools lock with futexes TSan cannot see,
# so reports from the C library calls made inside Qt (its memcpy, malloc and free) are left
# out; our own code is instrumented and fully checked. The window tests start helper
# processes (a session bus, image tools), which needs die_after_fork=0.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$root/tests/tsan.supp"
ctest --test-dir "$root/build-tsan" --output-on-failure -j "$(nproc)" -L "threads|window"
