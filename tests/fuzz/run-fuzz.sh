#!/usr/bin/env bash
# Runs the tar reader's fuzz target on a seed corpus: archives of a small
# runtime-like tree made by GNU tar (ustar, gnu, posix), bsdtar and Python's
# tarfile, plus the crafted archives that SEED_WRITER writes.
#   run-fuzz.sh FUZZER SEED_WRITER SECONDS [libFuzzer options...]
# A crash leaves its input in $VTL_FUZZ_ARTIFACTS (default: the current directory);
# VTL_FUZZ_CORPUS names a corpus directory to keep between runs.
set -euo pipefail
fuzzer=$1 seed_writer=$2 seconds=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/vtl-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
seeds=$work/seeds tree=$work/tree
corpus=${VTL_FUZZ_CORPUS:-$work/corpus}  # set it to keep what a run found
mkdir -p "$seeds" "$corpus" "$tree/Contents/Home/bin" "$tree/Contents/Home/legal/java.base" \
         "$tree/Contents/Home/legal/java.xml" "$tree/Contents/MacOS" "$tree/Contents/Home/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})"
"$seed_writer" "$seeds"

head -c 3000 /dev/urandom >"$tree/Contents/Home/bin/java"
chmod 755 "$tree/Contents/Home/bin/java"
echo license >"$tree/Contents/Home/legal/java.base/LICENSE"
ln -s ../java.base/LICENSE "$tree/Contents/Home/legal/java.xml/LICENSE"
ln -s ../Home/lib/libjli.so "$tree/Contents/MacOS/libjli.so"
echo deep >"$tree/Contents/Home/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})/file"
echo long >"$tree/Contents/Home/$(printf 'n%.0s' {1..120})"
ln "$tree/Contents/Home/bin/java" "$tree/Contents/Home/hard"

for format in ustar gnu posix; do
  [ $format = ustar ] && exclude=(--exclude "nnnn*") || exclude=()
  tar --format=$format "${exclude[@]}" -czf "$seeds/gnutar-$format.tar.gz" -C "$tree" .
  tar --format=$format "${exclude[@]}" -cf "$seeds/gnutar-$format.tar" -C "$tree" .
done
bsdtar -czf "$seeds/bsdtar.tar.gz" -C "$tree" Contents
bsdtar -cf "$seeds/bsdtar.tar" -C "$tree" Contents
python3 - "$tree" "$seeds" <<'PY'
import sys, tarfile
for name, fmt in (("gnu", tarfile.GNU_FORMAT), ("pax", tarfile.PAX_FORMAT)):
    for mode, ext in (("w:gz", "tar.gz"), ("w", "tar")):
        with tarfile.open(f"{sys.argv[2]}/python-{name}.{ext}", mode, format=fmt) as t:
            t.add(sys.argv[1] + "/Contents", arcname="Contents")
PY

artifacts=${VTL_FUZZ_ARTIFACTS:-$PWD}
TMPDIR=$work "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds"
