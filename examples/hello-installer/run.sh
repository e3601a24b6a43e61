#!/usr/bin/env bash
# Builds the example installer three ways with vtl-bundle and runs each bundle:
#   1. a runtime made with jlink travels inside the bundle;
#   2. the runtime is downloaded (from a loopback server here) and its digest checked;
#   3. no runtime: the launcher searches the machine (the JDK home --search names, then the standard locations);
# then packs the bundled one into a single file (vtl-bundle pack) and runs that.
# Run from the repository's root after building; exits 0 only when all ran.
# VTL_BUNDLE names the tool (default build/bin/vtl-bundle), JDK the JDK to use.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=${VTL_BUNDLE:-$root/build/bin/vtl-bundle}
jdk=${JDK:-}
if [ -z "$jdk" ]; then
  for candidate in /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/java-17-openjdk-arm64 /usr/lib/jvm/*; do
    if [ -x "$candidate/bin/jlink" ] && [ ! -L "$candidate" ]; then jdk=$candidate; break; fi
  done
fi
[ -x "$tool" ] || { echo "no vtl-bundle at $tool: build first (cmake --build build)" >&2; exit 1; }
[ -n "$jdk" ] || { echo "no JDK with jlink under /usr/lib/jvm" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hello-installer-XXXXXX")
# The runtimes the bundles unpack go to a runtime cache of the example's own,
# removed with the rest at the end, so that nothing stays in the user's.
export XDG_CACHE_HOME="$work/cache"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== compiling the installer with $jdk"
"$jdk/bin/javac" --release 11 -d "$work/classes" "$here/HelloInstaller.java"
"$jdk/bin/jar" --create --file "$work/hello-installer.jar" -C "$work/classes" .
common=(--main-class HelloInstaller --jar "$work/hello-installer.jar" --argument --from-the-bundle --min-java 11)

# run NAME WHERE: starts the bundle's launcher without a window, answers its
# question, and checks that the installer ran on a runtime whose path has WHERE
# (a pattern: an unpacked runtime is in the user's runtime cache, or with the
# cache off in the run's temporary directory).
run() {
  local app="$work/$1.app"
  echo "== vtl-bundle check $app"
  "$tool" check "$app"
  echo "== running $app/Contents/MacOS/$1"
  local out
  out=$(echo "/opt/hello" | env -u DISPLAY -u WAYLAND_DISPLAY "$app/Contents/MacOS/$1" "from the command line")
  echo "$out" | sed 's/^/   | /'
  grep -q "Installing into /opt/hello" <<<"$out" && grep -q "argument 1: from the command line" <<<"$out" || {
    echo "== $1 did not run the installer" >&2
    exit 1
  }
  grep -q "^runtime bundle: .*$2" <<<"$out" || {
    echo "== $1 did not run on the runtime expected ($2)" >&2
    exit 1
  }
}

echo "== 1. bundled runtime (jlink java.base)"
"$tool" create --name HelloBundled --out "$work/HelloBundled.app" "${common[@]}" --jlink java.base --jdk "$jdk"
run HelloBundled '\(/vtl-\|/vantorell/runtimes/\)'

echo "== 2. downloaded runtime, digest checked"
# A cache of its own: the same archive is already cached by its digest from
# the bundled run, and a runtime found there is not downloaded again.
export XDG_CACHE_HOME="$work/cache-download"
mkdir -p "$work/www"
cp "$work/HelloBundled.app/Contents/Resources/app/jre.tar.gz" "$work/www/jre.tar.gz"
python3 "$root/tests/bootstrap/http_server.py" --root "$work/www" >"$work/server.out" &
server=$!
for _ in $(seq 100); do grep -q PORT "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$work/server.out")
[ -n "$port" ] || { echo "the loopback server did not start" >&2; exit 1; }
"$tool" create --name HelloDownload --out "$work/HelloDownload.app" "${common[@]}" \
  --download-url "http://127.0.0.1:$port/file/jre.tar.gz" --download-file "$work/www/jre.tar.gz" \
  --search "R:$work/no-runtime-here"
run HelloDownload '\(/vtl-\|/vantorell/runtimes/\)'

echo "== 3. runtime searched on the machine"
# The JDK home where the system installed it, then the standard locations.
"$tool" create --name HelloSearch --out "$work/HelloSearch.app" "${common[@]}" --search "R:$jdk" --search Y
run HelloSearch "$jdk"

echo "== 4. one file to download: vtl-bundle pack, then the file itself"
mkdir -p "$work/my downloads"
"$tool" pack "$work/HelloBundled.app" --out "$work/my downloads/HelloBundled.run"
"$tool" check "$work/my downloads/HelloBundled.run"
for start in first later; do
  out=$(echo "/opt/hello" | env -u DISPLAY -u WAYLAND_DISPLAY "$work/my downloads/HelloBundled.run" \
    "from the command line")
  echo "$out" | sed "s/^/   $start | /"
  grep -q "Installing into /opt/hello" <<<"$out" && grep -q "argument 1: from the command line" <<<"$out" &&
    grep -q "^started from: $work/my downloads/HelloBundled.run$" <<<"$out" || {
    echo "== the single file did not run the installer ($start start)" >&2
    exit 1
  }
done

echo "== all three bundles and the single file ran"
