#!/usr/bin/env bash
# Packs a JDK home into a bundle with `vtl-bundle create --runtime` and, in
# alternating runs, with GNU `tar --dereference -czf` (gzip's default level 6,
# the level create writes) and with `tar --dereference -c | pigz -6` (on every
# CPU, as create compresses); prints the median wall time of each and the ratios.
# usage: bundle_bench.sh VTL_BUNDLE [RUNS] [JDK_HOME]
set -euo pipefail
tool=$1
runs=${2:-3}
jdk=${3:-/usr/lib/jvm/java-17-openjdk-amd64}
work=$(mktemp -d "${TMPDIR:-/tmp}/vtl-bench-bundle-XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$work/app.jar"
now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for i in $(seq "$runs"); do
  t0=$(now)
  "$tool" create --name Bench --main-class M --jar "$work/app.jar" --runtime "$jdk" --out "$work/Bench.app" \
    >/dev/null 2>&1
  t1=$(now)
  tar --dereference -czf "$work/peer.tar.gz" -C "$jdk" . 2>/dev/null || true
  t2=$(now)
  { tar --dereference -cf - -C "$jdk" . 2>/dev/null || true; } | pigz -6 >"$work/pigz.tar.gz"
  t3=$(now)
  echo "$t1 - $t0" | bc >>"$work/create.times"
  echo "$t2 - $t1" | bc >>"$work/tar.times"
  echo "$t3 - $t2" | bc >>"$work/pigz.times"
  create_size=$(stat -c %s "$work/Bench.app/Contents/Resources/app/jre.tar.gz")
  tar_size=$(stat -c %s "$work/peer.tar.gz")
  pigz_size=$(stat -c %s "$work/pigz.tar.gz")
  rm -rf "$work/Bench.app" "$work/peer.tar.gz" "$work/pigz.tar.gz"
done
c=$(median <"$work/create.times")
t=$(median <"$work/tar.times")
p=$(median <"$work/pigz.times")
echo "JDK home: $jdk ($(du -sLh "$jdk" 2>/dev/null | cut -f1)), $runs alternating runs"
echo "vtl-bundle create --runtime: median $c s, archive $create_size bytes (all runs: $(tr '\n' ' ' <"$work/create.times"))"
echo "tar --dereference -czf:      median $t s, archive $tar_size bytes (all runs: $(tr '\n' ' ' <"$work/tar.times"))"
echo "tar --dereference -c | pigz -6: median $p s, archive $pigz_size bytes (all runs: $(tr '\n' ' ' <"$work/pigz.times"))"
echo "ratio create / tar: $(echo "scale=3; $c / $t" | bc)"
echo "ratio create / tar | pigz -6: $(echo "scale=3; $c / $p" | bc) (goal <= 1.2)"

# A minimal runtime made with jlink: create --jlink against the JDK's own
# packager making an application image of the same modules, alternating.
jpackage=$jdk/bin/jpackage
if [[ -x $jpackage ]]; then
  mkdir -p "$work/src" "$work/classes" "$work/input"
  printf 'public class M { public static void main(String[] a) { System.out.println("ok"); } }\n' >"$work/src/M.java"
  "$jdk/bin/javac" -d "$work/classes" "$work/src/M.java"
  "$jdk/bin/jar" --create --file "$work/input/app.jar" -C "$work/classes" .
  for i in $(seq "$runs"); do
    t0=$(now)
    "$tool" create --name Bench --main-class M --jar "$work/input/app.jar" --jlink java.base --jdk "$jdk" \
      --out "$work/Bench.app" >/dev/null 2>&1
    t1=$(now)
    "$jpackage" --type app-image --name Bench --input "$work/input" --main-jar app.jar --main-class M \
      --add-modules java.base --dest "$work/jpackage" >/dev/null 2>&1
    t2=$(now)
    echo "$t1 - $t0" | bc >>"$work/jlink.times"
    echo "$t2 - $t1" | bc >>"$work/jpackage.times"
    rm -rf "$work/Bench.app" "$work/jpackage"
  done
  j=$(median <"$work/jlink.times")
  k=$(median <"$work/jpackage.times")
  echo "vtl-bundle create --jlink java.base: median $j s (all runs: $(tr '\n' ' ' <"$work/jlink.times"))"
  echo "jpackage --type app-image --add-modules java.base: median $k s (all runs: $(tr '\n' ' ' <"$work/jpackage.times"))"
  echo "ratio create --jlink / jpackage: $(echo "scale=3; $j / $k" | bc) (goal <= 1.0)"
fi
