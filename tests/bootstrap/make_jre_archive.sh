#!/usr/bin/env bash
# Builds a runtime archive (gzip-compressed ustar tar holding a runtime
# bundle's Contents) from the machine's JDK: a java.base runtime made by the
# JDK's own jlink, so that unpacking it in every test stays quick.
# usage: make_jre_archive.sh JDK_HOME OUTPUT.tar.gz
set -euo pipefail
jdk=$1
out=$2
stage=$(mktemp -d "${TMPDIR:-/tmp}/vtl-jre-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/Contents"
"$jdk/bin/jlink" --add-modules java.base --strip-debug --no-header-files --no-man-pages \
  --output "$stage/Contents/Home"
version=$("$jdk/bin/java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java.version = //p')
cat > "$stage/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>net.java.openjdk.jre</string>
  <key>JavaVM</key><dict><key>JVMVersion</key><string>${version}</string></dict>
</dict>
</plist>
PLIST
tmp="$out.tmp.$$"
tar --format=ustar --dereference --hard-dereference -C "$stage" -czf "$tmp" Contents
mv -f "$tmp" "$out"
