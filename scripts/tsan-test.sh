#!/usr/bin/env bash
# Builds the engine, the workers and the window with ThreadSanitizer and runs the tests
# that share records and the ledger between threads.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build-tsan" -DFO_SANITIZE=thread -DFO_BUILD_BENCH=OFF
export QT_QPA_PLATFORM=offscreen
# Qt is not built with ThreadSanitizer: what its own code copies (its image conversion threads
# share a queue under a lock the sanitizer cannot see) is not reported; our code still is.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/tests/tsan.supp"
ctest --test-dir "$root/build-tsan" --output-on-failure -j "$(nproc)" -L threads
