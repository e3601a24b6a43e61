#!/usr/bin/env bash
# Builds a runtime archive from the machine's JDK: a java.base runtime made by
# the JDK's own jlink, so that unpacking it in every test stays quick.
#   bundle (default): a gzip-compressed ustar tar holding a runtime bundle's Contents;
#   vendor: tar -czf around one top folder jdk-<version>/ that is a plain
#           runtime home, as vendors ship their runtimes.
# usage: make_jre_archive.sh JDK_HOME OUTPUT.tar.gz [bundle|vendor]
set -euo pipefail
jdk=$1
out=$2
layout=${3:-bundle}
stage=$(mktemp -d "${TMPDIR:-/tmp}/vtl-jre-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
version=$("$jdk/bin/java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java.version = //p')
tmp="$out.tmp.$$"
link() {
  "$jdk/bin/jlink" --add-modules java.base --strip-debug --no-header-files --no-man-pages --output "$1"
}
if [ "$layout" = vendor ]; then
  link "$stage/jdk-$version"
  tar -C "$stage" -czf "$tmp" "jdk-$version"
  mv -f "$tmp" "$out"
  exit 0
fi
mkdir -p "$stage/Contents"
link "$stage/Contents/Home"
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
tar --format=ustar --dereference --hard-dereference -C "$stage" -czf "$tmp" Contents
mv -f "$tmp" "$out"
