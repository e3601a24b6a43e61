#!/usr/bin/env bash
# The main job: installs what is missing, builds, and demonstrates the
# in-process launch: a small Java program started inside the launcher's own
# process through this machine's JDK, from an argument file.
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
trap 'rm -rf "$demo"' EXIT

# The application bundle: the launcher (under the application's name) and its
# modules in Contents/MacOS.
app="$demo/Demo.app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources/en.lproj"
cp build/bin/vtl-launcher "$app/Contents/MacOS/Demo"
for module in build/bin/libvtl-*.so; do
  [ -e "$module" ] && cp "$module" "$app/Contents/MacOS/"
done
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
echo "== set VANTORELL_LOG=yes to see the launcher's diagnostic lines"
