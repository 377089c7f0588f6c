#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/file_organizer/file_organizer" "$@"
