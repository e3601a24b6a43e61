#!/usr/bin/env bash
# Writes docs/COMPLEXITY.md: the product's functions over the cognitive
# complexity threshold of .clang-tidy, measured with clang-tidy over every
# product folder. With --check it writes nothing and fails when the file
# differs from what it would write.
# usage: complexity.sh [--check] [BUILD_DIR]   (BUILD_DIR has compile_commands.json;
#        without one, a scratch configuration is made under $TMPDIR)
set -euo pipefail
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
scratch=""
trap '[[ -n $scratch ]] && rm -rf "$scratch"' EXIT
if [[ -z $build ]]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vtl-complexity-XXXXXX")
  cmake -S "$src" -B "$scratch" -DVTL_TESTS=OFF -DVTL_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  build=$scratch
fi
[[ -f $build/compile_commands.json ]] || {
  echo "complexity.sh: $build has no compile_commands.json" >&2
  exit 2
}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "complexity.sh: clang-tidy not found (scripts/setup.sh installs it)" >&2
  exit 2
}
threshold=$(awk '/readability-function-cognitive-complexity.Threshold/ {getline; print $2}' "$src/.clang-tidy")
folders='(mac_installer|platform|bundle_tool)'

# Every product source that the build compiles, one clang-tidy per core.
report=$(cd "$src" && find mac_installer platform bundle_tool -name '*.cpp' -o -name '*.c' | sort |
  xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" -quiet \
    -checks='-*,readability-function-cognitive-complexity' -header-filter="/$folders/" 2>/dev/null || true)

table=$(printf '%s\n' "$report" |
  sed -nE "s#^$src/([^:]+):[0-9]+:[0-9]+: warning: function '([^']+)' has cognitive complexity of ([0-9]+).*#\\3\t\\2\t\\1#p" |
  sort -u | sort -t$'\t' -k1,1nr -k3,3 -k2,2 |
  awk -F'\t' '{ printf "| `%s` | `%s` | %s |\n", $2, $3, $1 }')

out=$(mktemp)
{
  cat <<EOF
# Functions to work down

\`.clang-tidy\` sets \`readability-function-cognitive-complexity\` at $threshold (macros not counted).
These functions are over it; the check reports them on every run until they are split. Take one
when its file is being changed anyway; the list is regenerated, not edited.

Written by \`scripts/complexity.sh\` (clang-tidy over \`mac_installer/\`, \`platform/\` and
\`bundle_tool/\`); the test \`docs.complexity_current\` fails when it is out of date.

| function | file | complexity |
| --- | --- | --- |
EOF
  [[ -n $table ]] && printf '%s\n' "$table"
} >"$out"

if ((check)); then
  if ! diff -u "$src/docs/COMPLEXITY.md" "$out"; then
    rm -f "$out"
    echo "docs/COMPLEXITY.md is out of date: run scripts/complexity.sh" >&2
    exit 1
  fi
  rm -f "$out"
else
  mv "$out" "$src/docs/COMPLEXITY.md"
fi
