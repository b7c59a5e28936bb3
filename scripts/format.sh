#!/usr/bin/env bash
# Formats every C++ file git tracks with the repository's .clang-format; with --check it changes
# nothing and fails when the formatter would change any file.
#   scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "Formatting: ${#files[@]} files as the formatter leaves them"
else
  clang-format -i "${files[@]}"
fi
