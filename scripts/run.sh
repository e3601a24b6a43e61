#!/usr/bin/env bash
# The main job: installs what is missing, builds, and demonstrates
#  - the in-process launch: a small Java program started inside the
#    launcher's own process through this machine's JDK, from an argument file;
#  - the bootstrap mode end to end, without a window: the Java installer run as
#    a child process with a runtime found by the search, unpacked from the
#    archive inside the application bundle, and downloaded from a loopback
#    server (the archive built from the machine's JDK).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

jdk=""
for candidate in /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/java-17-openjdk-arm64 /usr/lib/jvm/*; do
  if [ -d "$candidate" ] && [ ! -L "$candidate" ] && [ -e "$candidate/lib/libjli.so" ]; then jdk=$candidate; break; fi
done
[ -n "$jdk" ] || { echo "no JDK with lib/libjli.so under /usr/lib/jvm" >&2; exit 1; }

demo=$(mktemp -d "${TMPDIR:-/tmp}/vtl-demo-XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$demo"
}
trap cleanup EXIT

# The application bundle: the launcher (under the application's name) and its
# modules in Contents/MacOS.
# make_app_dirs APP NAME: the bundle's directories, the launcher as NAME, its modules.
make_app_dirs() {
  mkdir -p "$1/Contents/MacOS" "$1/Contents/Resources/en.lproj"
  cp build/bin/vtl-launcher "$1/Contents/MacOS/$2"
  for module in build/bin/libvtl-*.so; do
    [ -e "$module" ] && cp "$module" "$1/Contents/MacOS/"
  done
}
app="$demo/Demo.app"
make_app_dirs "$app" Demo
cat > "$app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>Demo</string>
  <key>CFBundleExecutable</key><string>Demo</string>
  <key>CFBundleIdentifier</key><string>com.example.demo</string>
</dict></plist>
PLIST
cat > "$app/Contents/Resources/en.lproj/Localizable.strings" <<'STRINGS'
"AppleJavaMinVersionError" = "This application needs a Java runtime.";
"lumox.InternalError" = "An internal error occurred: %@";
STRINGS

# The runtime bundle around the machine's JDK.
rt="$demo/jdk.jdk"
mkdir -p "$rt/Contents/MacOS"
ln -s "$jdk" "$rt/Contents/Home"
ln -s ../Home/lib/libjli.so "$rt/Contents/MacOS/libjli.so"
version=$("$jdk/bin/java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java.version = //p')
cat > "$rt/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleExecutable</key><string>libjli.so</string>
  <key>JavaVM</key><dict><key>JVMVersion</key><string>${version}</string></dict>
</dict></plist>
PLIST

# A small Java program.
mkdir -p "$demo/classes"
cat > "$demo/Hello.java" <<'JAVA'
public class Hello {
    public static void main(String[] args) {
        System.out.println("Hello from Java " + System.getProperty("java.version") + " in process "
                + ProcessHandle.current().pid() + " (" + ProcessHandle.current().info().command().orElse("?") + ")");
        for (int i = 0; i < args.length; i++) System.out.println("  argument " + i + ": " + args[i]);
        System.exit(args.length);
    }
}
JAVA
"$jdk/bin/javac" -d "$demo/classes" "$demo/Hello.java"

# The argument file: the runtime bundle, then the JVM command line, one
# argument a line; "@" arguments are expanded by the runtime's launcher library.
printf '%s\n' '"from an @file" second' > "$demo/more-args"
printf '%s\n-cp\n%s\nHello\nfirst argument\n@%s' "$rt" "$demo/classes" "$demo/more-args" > "$demo/args"

echo "== runtime bundle: $rt (Contents/Home -> $jdk)"
echo "== argument file $demo/args:"
sed 's/^/   | /' "$demo/args"; echo
echo "== running: $app/Contents/MacOS/Demo __vtl_invoke_other $demo/args"
set +e
"$app/Contents/MacOS/Demo" __vtl_invoke_other "$demo/args"
status=$?
set -e
echo "== the Java program ended with status $status (its argument count); the argument file is $( [ -e "$demo/args" ] && echo "still there" || echo "gone")"
[ "$status" -eq 3 ] || { echo "unexpected status" >&2; exit 1; }

# ---------------------------------------------------------------- bootstrap
echo
echo "==== the bootstrap mode: the Java installer as a child process"
cat > "$demo/Installer.java" <<'JAVA'
import java.io.BufferedReader;
import java.io.InputStreamReader;

public class Installer {
    public static void main(String[] args) throws Exception {
        System.out.println("   installer: Java " + System.getProperty("java.version") + " from " + System.getProperty("java.home"));
        System.out.println("   installer: vtl.jreBundle=" + System.getProperty("vtl.jreBundle"));
        System.out.println("   installer: vtl.tarFile=" + System.getProperty("vtl.tarFile"));
        System.out.println("   installer: working directory " + new java.io.File(".").getCanonicalPath());
        for (int i = 0; i < args.length; i++) System.out.println("   installer: argument " + i + ": " + args[i]);
        String line = new BufferedReader(new InputStreamReader(System.in)).readLine();
        System.out.println("   installer: standard input said \"" + line + "\"");
        System.exit(0);
    }
}
JAVA
"$jdk/bin/javac" --release 8 -nowarn -d "$demo/classes" "$demo/Installer.java" 2>/dev/null

# make_bootstrap_app NAME EXTRA_KEYS SEARCH_SEQUENCE
make_bootstrap_app() {
  local app="$demo/$1.app"
  make_app_dirs "$app" "$1"
  cat > "$app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>$1</string>
  <key>CFBundleExecutable</key><string>$1</string>
  <key>CFBundleIdentifier</key><string>com.example.$1</string>
  $2
  <key>JavaVM</key><dict>
    <key>MainClass</key><string>Installer</string>
    <key>ClassPath</key><string>$demo/classes</string>
    <key>ArgumentArray</key><array><string>--from-the-bundle</string></array>
    <key>SearchSequence</key><array>$3</array>
  </dict>
</dict></plist>
PLIST
  cat > "$app/Contents/Resources/en.lproj/Localizable.strings" <<'STRINGS'
"WizardCaption" = "Demo Installer";
"PrepareInstaller" = "Preparing %@";
"ButtonCancel" = "Cancel";
"DownloadingJre" = "Downloading Java for %@";
"DownloadProgress" = "%@ MB of %@ MB (%@%%, %@ KB/s)";
"AppleJavaMinVersionError" = "No suitable Java runtime was found for %2$@.";
"DownloadJreError" = "The Java runtime could not be downloaded.";
"lumox.InternalError" = "An internal error occurred: %@";
STRINGS
  echo "$app/Contents/MacOS/$1"
}

run_bootstrap() {
  local label=$1 exe=$2
  echo "== $label: $exe"
  set +e
  echo "hello through the bootstrap" | env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$demo/tmp" "$exe" "a command-line argument"
  local status=$?
  set -e
  local left; left=$(ls -A "$demo/tmp")
  echo "== $label: status $status; temporary directories left: ${left:-none}"
  [ "$status" -eq 0 ] && [ -z "$left" ] || { echo "unexpected end of the $label" >&2; exit 1; }
}
mkdir -p "$demo/tmp"

# 1. Search: the runtime bundle around the JDK, named by the search sequence.
exe=$(make_bootstrap_app SearchDemo "" "<string>R$rt</string>")
run_bootstrap "search route" "$exe"

# 2. Archive: app/jre.tar.gz in the bundle's resources, a runtime made from the JDK.
echo "== building a runtime archive from $jdk (jlink, java.base)"
./tests/bootstrap/make_jre_archive.sh "$jdk" "$demo/jre.tar.gz"
exe=$(make_bootstrap_app ArchiveDemo "" "")
mkdir -p "$demo/ArchiveDemo.app/Contents/Resources/app"
cp "$demo/jre.tar.gz" "$demo/ArchiveDemo.app/Contents/Resources/app/jre.tar.gz"
run_bootstrap "archive route" "$exe"

# 3. Download: nothing found, the archive fetched over loopback http, which is
#    used only because vtl.jreSha256 names the archive's digest.
mkdir -p "$demo/www"
cp "$demo/jre.tar.gz" "$demo/www/jre.tar.gz"
python3 tests/bootstrap/http_server.py --root "$demo/www" > "$demo/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q PORT "$demo/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$demo/server.out")
digest=$(sha256sum "$demo/jre.tar.gz" | cut -d' ' -f1)
exe=$(make_bootstrap_app DownloadDemo "<key>vtl.jreLocation</key><string>http://127.0.0.1:$port/file/jre.tar.gz</string>
  <key>vtl.jreSha256</key><string>$digest</string>" "")
run_bootstrap "download route" "$exe"

echo "== set VANTORELL_LOG=yes to see the launcher's diagnostic lines"
