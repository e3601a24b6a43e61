#!/usr/bin/env bash
# Bundles made by vtl-bundle, run through the launcher with the machine's JDK:
# the example's three routes, a packed runtime directory (--runtime) started
# where the system's libplist is hidden (and a single file of it), and the
# installed tree with its C library needs.
# usage: bundles_run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
tool=$build/bin/vtl-bundle
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vtl-bundles-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The runs unpack into their temporary directories, which the checks below
# name; nothing goes near the user's own runtime cache.
export XDG_CACHE_HOME="$work/cache" VANTORELL_RUNTIME_CACHE=off
jdk=""
for c in /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/java-17-openjdk-arm64; do [ -x "$c/bin/jlink" ] && jdk=$c && break; done
[ -n "$jdk" ] || fail "no JDK 17 with jlink"

echo "== the example: bundled jlink runtime, download with digest, search, a single file"
(cd "$src" && VTL_BUNDLE=$tool JDK=$jdk TMPDIR=$work ./examples/hello-installer/run.sh) >"$work/example.out" 2>&1 ||
  { cat "$work/example.out"; fail "the example did not run all three bundles"; }
grep -q "== all three bundles and the single file ran" "$work/example.out" || fail "the example did not finish"

echo "== --runtime: a runtime directory packed into the bundle"
"$jdk/bin/jlink" --add-modules java.base --strip-debug --no-header-files --no-man-pages --output "$work/image"
mkdir -p "$work/classes"
cat >"$work/Echo.java" <<'JAVA'
public class Echo {
    public static void main(String[] a) throws Exception {
        String line = new java.io.BufferedReader(new java.io.InputStreamReader(System.in)).readLine();
        System.out.println("echo " + line + " " + String.join(" ", a) + " on " + System.getProperty("java.home"));
        System.exit(7);
    }
}
JAVA
"$jdk/bin/javac" -d "$work/classes" "$work/Echo.java"
"$jdk/bin/jar" --create --file "$work/echo.jar" -C "$work/classes" .
"$tool" create --name Echo --main-class Echo --jar "$work/echo.jar" --runtime "$work/image" --out "$work/Echo.app" >/dev/null
"$tool" check "$work/Echo.app" || fail "check found errors in a bundle that create made"
set +e
out=$(echo hello | env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work" "$work/Echo.app/Contents/MacOS/Echo" one two)
status=$?
set -e
[ "$status" -eq 7 ] || fail "the bundle ended with $status, not the program's 7: $out"
[[ "$out" == "echo hello one two on $work/vtl-"*"/jre.bundle/Contents/Home" ]] || fail "unexpected output: $out"

echo "== --console --input: a command-line program run from another directory with a relative path"
mkdir -p "$work/count-classes" "$work/count-input/data" "$work/project"
cat >"$work/Count.java" <<'JAVA'
public class Count {
    public static void main(String[] a) throws Exception {
        long lines = java.nio.file.Files.readAllLines(java.nio.file.Path.of(a[0])).size();
        String data = new String(Count.class.getResourceAsStream("/marker.txt").readAllBytes()).trim();
        System.out.println(lines + " lines in " + a[0] + " from " + System.getProperty("user.dir") + " " + data);
        System.exit(3);
    }
}
JAVA
"$jdk/bin/javac" -d "$work/count-classes" "$work/Count.java"
"$jdk/bin/jar" --create --file "$work/count-input/count.jar" -C "$work/count-classes" .
echo "from the input folder" >"$work/count-input/data/marker.txt"
"$jdk/bin/jar" --create --file "$work/count-input/data.jar" -C "$work/count-input/data" marker.txt
printf 'one\ntwo\n' >"$work/project/notes é.txt"
"$tool" create --name Count --main-class Count --input "$work/count-input" --console --out "$work/Count.app" >/dev/null
"$tool" check "$work/Count.app" || fail "check found errors in the console bundle"
[ -f "$work/Count.app/Contents/Resources/app/data/marker.txt" ] || fail "--input's tree was not copied"
set +e
out=$(cd "$work/project" && env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work" "$work/Count.app/Contents/MacOS/Count" "notes é.txt" 2>"$work/count.err")
status=$?
set -e
[ "$status" -eq 3 ] || fail "the console bundle ended with $status, not the program's 3: $out $(cat "$work/count.err")"
[ "$out" = "2 lines in notes é.txt from $work/project from the input folder" ] || fail "unexpected output: $out"

echo "== the same bundle with the system's libplist and ISA-L hidden"
lib=$(readlink -f /usr/lib/*/libplist-2.0.so.3)
isal=$(readlink -f /usr/lib/*/libisal.so.2)
: >"$work/empty"
set +e
out=$(echo hidden | unshare --mount --propagation private /bin/sh -c '
  mount --bind "$1" "$2" || exit 90
  mount --bind "$1" "$5" || exit 90
  [ -s "$2" ] && exit 91
  [ -s "$5" ] && exit 91
  if command -v plistutil >/dev/null && plistutil -h >/dev/null 2>&1; then exit 92; fi
  exec env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$3" "$4"' sh "$work/empty" "$lib" "$work" "$work/Echo.app/Contents/MacOS/Echo" "$isal")
status=$?
set -e
[ "$status" -eq 7 ] || fail "with libplist and ISA-L hidden the bundle ended with $status: $out"
[[ "$out" == "echo hidden  on "* ]] || fail "unexpected output with libplist and ISA-L hidden: $out"

echo "== a single file of it, downloaded alone, with libplist and ISA-L hidden"
mkdir -p "$work/downloads"
"$tool" pack "$work/Echo.app" --out "$work/downloads/Echo.run" >/dev/null
set +e
out=$(echo alone | unshare --mount --propagation private /bin/sh -c '
  mount --bind "$1" "$2" || exit 90
  mount --bind "$1" "$5" || exit 90
  [ -s "$2" ] && exit 91
  [ -s "$5" ] && exit 91
  exec env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$3" "$4" one' sh "$work/empty" "$lib" "$work" "$work/downloads/Echo.run" "$isal")
status=$?
set -e
[ "$status" -eq 7 ] || fail "with libplist and ISA-L hidden the single file ended with $status: $out"
[[ "$out" == "echo alone one on "* ]] || fail "unexpected output of the single file with libplist and ISA-L hidden: $out"

echo "== install tree"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
expected="bin/vtl-bundle
lib/vtl-launcher/libisal.so.2
lib/vtl-launcher/libplist-2.0.so.3
lib/vtl-launcher/libvtl-download.so
lib/vtl-launcher/libvtl-gui.so
lib/vtl-launcher/vtl-launcher
lib/vtl-launcher/vtl-single"
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ: $actual"
"$prefix/bin/vtl-bundle" create --name Installed --main-class Echo --jar "$work/echo.jar" --out "$work/Installed.app" >/dev/null
"$prefix/bin/vtl-bundle" check "$work/Installed.app" || fail "a bundle made by the installed tool has errors"
cmp "$prefix/lib/vtl-launcher/vtl-launcher" "$work/Installed.app/Contents/MacOS/Installed" ||
  fail "the installed tool did not take the installed launcher"
"$prefix/bin/vtl-bundle" pack "$work/Installed.app" --out "$work/Installed.run" >/dev/null
cmp -n "$(stat -c %s "$prefix/lib/vtl-launcher/vtl-single")" "$prefix/lib/vtl-launcher/vtl-single" "$work/Installed.run" ||
  fail "the installed tool did not put the installed starter at the front of the single file"

echo "== no C library symbol version above 2.35"
for f in "$prefix"/lib/vtl-launcher/* "$work/Echo.app/Contents/MacOS/"*; do
  newer=$(objdump -T "$f" | grep -oE 'GLIBC_2\.(3[6-9]|[4-9][0-9])' | sort -u || true)
  [ -z "$newer" ] || fail "$f needs $newer"
done
# Read whole before matching: grep -q would stop reading early, and under
# pipefail objdump's SIGPIPE would then fail the check.
headers=$(objdump -p "$prefix/lib/vtl-launcher/vtl-launcher")
grep -qE 'RUNPATH +\$ORIGIN$' <<<"$headers" || fail "the launcher has no RUNPATH \$ORIGIN"
echo "== the launcher loads neither ISA-L nor zlib nor the C++ runtime at its start"
needed=$(awk '$1 == "NEEDED" { print $2 }' <<<"$headers" | grep -E '^lib(isal|z|stdc\+\+|gcc_s)\.' || true)
[ -z "$needed" ] || fail "the launcher loads at its start: $needed"
echo "== all passed"
