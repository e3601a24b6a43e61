#!/usr/bin/env bash
# Runs the property-list reader's fuzz target on a seed corpus: an Info.plist
# and a registry-like list in XML and binary form (Python's plistlib), strings
# tables in the text form, UTF-16 and as a list, and lists near the nesting bound.
#   run-fuzz-plist.sh FUZZER SECONDS [libFuzzer options...]
# A crash leaves its input in $VTL_FUZZ_ARTIFACTS (default: the current directory);
# VTL_FUZZ_CORPUS names a corpus directory to keep between runs.
set -euo pipefail
fuzzer=$1 seconds=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/vtl-fuzz-plist-XXXXXX")
trap 'rm -rf "$work"' EXIT
seeds=$work/seeds
corpus=${VTL_FUZZ_CORPUS:-$work/corpus}
mkdir -p "$seeds" "$corpus"
python3 - "$seeds" <<'PY'
import plistlib, sys
out = sys.argv[1]
info = {
    "CFBundleName": "Tool", "CFBundleExecutable": "Tool", "vtl.initialProgress": False,
    "vtl.jreUncompressedSize": 123456, "vtl.ratio": 0.5, "vtl.blob": b"\x00\x01\xff",
    "JavaVM": {"MainClass": "com.example.Main", "ClassPath": "$APP_PACKAGE/Contents/Java/a.jar",
               "VMOptionArray": ["-Xmx1g", "-Dname=\u00e9\u4e2d"], "SearchSequence": ["Y", "R:/opt/jdk"]},
}
registry = {"installations": [{"path": "/opt/app%d" % i, "id": "x" * i} for i in range(5)]}
nested = [[[[["deep"]]]]] * 3
for name, value in (("info", info), ("registry", registry), ("nested", nested)):
    for fmt, ext in ((plistlib.FMT_XML, "xml"), (plistlib.FMT_BINARY, "bin")):
        with open(f"{out}/{name}.{ext}", "wb") as f:
            f.write(plistlib.dumps(value, fmt=fmt))
deep = 500
with open(f"{out}/near-bound.xml", "w") as f:
    f.write('<?xml version="1.0"?><plist version="1.0">' + "<array>" * deep + "</array>" * deep + "</plist>")
with open(f"{out}/comments.xml", "w") as f:
    f.write('<?xml version="1.0"?>\n<!DOCTYPE plist [ <!ENTITY x "y"> ]>\n<plist version="1.0"><!-- <dict> -->'
            '<dict><key>a&amp;b</key><string><![CDATA[</dict>]]></string><key>c</key><array/></dict></plist>')
with open(f"{out}/quotes.xml", "w") as f:
    f.write("<?xml version='1.0'?>\n<?pi \"?>\" ?><!DOCTYPE plist [ \"]>\" ]>\n<plist version=\"1.0\">"
            "<array a='>'><dict b=\"<>\"><key>k</key><array/></dict><string>&#x41;&lt;</string></array></plist>")
text = '/* c */ "WizardCaption" = "Tool";\n"PrepareInstaller" = "Preparing %@\\U2026";\n// x\nbare = "\\n\\"q\\"";\n'
with open(f"{out}/Localizable.strings", "w") as f:
    f.write(text)
with open(f"{out}/utf16.strings", "wb") as f:
    f.write(b"\xff\xfe" + text.encode("utf-16-le"))
with open(f"{out}/table.bin", "wb") as f:
    f.write(plistlib.dumps({"WizardCaption": "Tool", "ButtonCancel": "Stop"}, fmt=plistlib.FMT_BINARY))
PY

artifacts=${VTL_FUZZ_ARTIFACTS:-$PWD}
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 -dict="$(dirname "$0")/plist.dict" \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds"
