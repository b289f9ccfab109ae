#!/usr/bin/env bash
# Checks the documents the Debian package carries, in an installed tree:
#   - the manual page names every option and every exit status that
#     `zr90-upgrade --help` lists, and man renders it without a warning;
#   - the copyright file is in Debian's machine-readable format: the format
#     line, a "Files: *" paragraph, and the text of every licence it names.
# Usage: check_debian_documents.sh PREFIX ZR90_UPGRADE
set -euo pipefail
prefix=$1
tool=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
manual=$prefix/share/man/man1/zr90-upgrade.1.gz
copyright=$prefix/share/doc/zr90-upgrade/copyright

help=$("$tool" --help)
# The page's source with roff's escaped hyphens made plain.
page=$(gzip -dc "$manual" | sed 's/\\-/-/g')
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  # Whole options only: --report-identity does not document --report.
  grep -qE -- "${option}([^a-z-]|\$)" <<<"$page" || fail "the manual page does not name $option"
done
for status in $(sed -n 's/^  \([0-9][0-9]*\) .*/\1/p' <<<"$help"); do
  grep -qE "^\.B(R)? $status( |$)" <<<"$page" || fail "the manual page's EXIT STATUS lacks $status"
done
command -v man >/dev/null || fail "no man (scripts/setup.sh --packages)"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man warns: $warnings"
echo "manual page: every option and exit status of --help, rendered without a warning"

python3 - "$copyright" <<'PY' || fail "copyright file not in Debian's format"
import sys
text = open(sys.argv[1], encoding="utf-8").read()
paragraphs = [p for p in text.split("\n\n") if p.strip()]
def fields(paragraph):
    result, name = {}, None
    for line in paragraph.splitlines():
        if line.startswith((" ", "\t")) and name:
            result[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            result[name] = value.strip()
    return result
parsed = [fields(p) for p in paragraphs]
header = parsed[0]
assert header.get("Format") == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", header
assert header.get("Upstream-Name") == "zr90-upgrade", header
files = [p for p in parsed[1:] if "Files" in p]
assert files and files[0]["Files"] == "*", "no Files: * paragraph"
texts = {p["License"].split("\n")[0] for p in parsed[1:] if "Files" not in p and "\n" in p.get("License", "")}
for p in files:
    assert p.get("Copyright"), p
    name = p["License"].split("\n")[0]
    assert "\n" in p["License"] or name in texts, f"no text for licence {name}"
print("copyright: Debian's machine-readable format, every licence with its text")
PY
