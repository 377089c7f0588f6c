#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it with the project's
# .clang-format; lists the files that do.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh" checks
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
unformatted=()
for source in "${sources[@]}"; do
    if ! clang-format --dry-run --Werror "$source" >/dev/null 2>&1; then
        unformatted+=("$source")
    fi
done
if [ "${#unformatted[@]}" -gt 0 ]; then
    printf 'Not formatted with clang-format: %s\n' "${unformatted[@]}"
    exit 1
fi
echo "All ${#sources[@]} sources are formatted."
