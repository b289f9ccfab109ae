#!/usr/bin/env bash
# Checks what `--version` says against a release folder, with tools of its own
# (sha256sum, od, the shell's arithmetic) rather than the build's: the tool's
# version, the software and BootLoader versions of manifest.txt, the language
# of config_block.bin's byte 9, and one line per file with its size and
# SHA-256. Line ends may be CR LF (a Windows program).
# Usage: check_version_output.sh TOOL_VERSION RELEASE_DIR COMMAND...
set -euo pipefail
tool_version=$1 release=$2
shift 2
command="$*"

out=$("$@" --version | tr -d '\r')
fail() {
  printf 'FAIL: %s\n--- output of %s --version:\n%s\n' "$1" "$command" "$out" >&2
  exit 1
}

source "$(dirname "$0")/release_info.sh"

expected="zr90-upgrade $tool_version
Carried release: software $(release_version "$release" app_version), BootLoader $(release_version "$release" bootloader_version), texts in $(release_language "$release")"
for name in section0 config_block image_section app bootloader; do
  file=$release/$name.bin
  [ -e "$file" ] || continue
  expected+=$'\n'"$(printf '  %-17s %8d bytes  SHA-256 %s' "$name.bin" "$(stat -c %s "$file")" \
    "$(sha256sum "$file" | cut -d' ' -f1)")"
done
[ "$out" = "$expected" ] || fail "expected:
$expected"
echo "ok: $command --version names $release"
