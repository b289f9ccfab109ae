#!/usr/bin/env bash
# Makes the Linux packages of a build folder with CPack and checks them as a
# user would meet them:
#   - `cmake --install` to a prefix puts zr90-upgrade in bin/, its manual
#     page in share/man/man1/, the users' guide (README.md), the run record's
#     description and schema, the station's guide, the LICENSE and the
#     Debian copyright file and changelog in share/doc/zr90-upgrade/, and
#     the simulated device in lib/zr90-upgrade/ (off every user's PATH);
#   - the manual page names every option of --help, and man renders it
#     without a warning; the copyright file is in Debian's machine-readable
#     format; lintian finds no error or warning in the .deb;
#   - the installed programs carry the build's hardening (stack protector,
#     RELRO and BIND_NOW, checked calls in an optimised build);
#   - the .deb and the .tar.gz are named for the tool's version and the
#     carried release's versions;
#   - the .deb declares its library dependencies, installs with dpkg into a
#     scratch root (its own dpkg database), where `zr90-upgrade --version`
#     names the carried release with its hashes, and removes cleanly;
#   - the .tar.gz unpacks to a folder whose zr90-upgrade says the same.
# A fresh Debian system: tests/packaging/check_fresh_debian.sh.
# Usage: check_linux_packages.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
source "$here/release_info.sh"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
tool_version=$(cache CMAKE_PROJECT_VERSION)
release=$(cache ZR90_RELEASE_DIR)
software=$(release_version "$release" app_version)
bootloader=$(release_version "$release" bootloader_version)
check_version() { bash "$here/check_version_output.sh" "$tool_version" "$release" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zr90-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "-- cmake --install"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed_files="bin/zr90-upgrade lib/zr90-upgrade/zr90-sim share/doc/zr90-upgrade/LICENSE
  share/doc/zr90-upgrade/README.md share/doc/zr90-upgrade/changelog.gz share/doc/zr90-upgrade/copyright
  share/doc/zr90-upgrade/run-record.md share/doc/zr90-upgrade/run-record.schema.json
  share/doc/zr90-upgrade/station.md share/man/man1/zr90-upgrade.1.gz"
for file in $installed_files; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install left out $file"
done
check_version "$work/prefix/bin/zr90-upgrade"
# Checked calls come only from an optimised build without the sanitizers.
hardening=(--no-fortify)
case "$(cache CMAKE_BUILD_TYPE)" in
  Release | RelWithDebInfo | MinSizeRel) [ "$(cache ZR90_SANITIZE)" = ON ] || hardening=(--fortify) ;;
esac
bash "$here/check_hardening.sh" "${hardening[@]}" "$work/prefix/bin/zr90-upgrade" "$work/prefix/lib/zr90-upgrade/zr90-sim"
cmp -s "$work/prefix/share/doc/zr90-upgrade/README.md" "$here/../../docs/user-guide.md" ||
  fail "share/doc/zr90-upgrade/README.md is not the users' guide"
for document in run-record.md run-record.schema.json station.md; do
  cmp -s "$work/prefix/share/doc/zr90-upgrade/$document" "$here/../../docs/$document" ||
    fail "share/doc/zr90-upgrade/$document is not docs/$document"
done

echo "-- manual page and copyright"
bash "$here/check_debian_documents.sh" "$work/prefix" "$work/prefix/bin/zr90-upgrade"

echo "-- cpack"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
deb=$work/out/zr90-upgrade_${tool_version}+sw${software}.bl${bootloader}_$(dpkg --print-architecture).deb
tgz=$work/out/zr90-upgrade-${tool_version}-sw${software}-bl${bootloader}-linux-$(uname -m).tar.gz
for package in "$deb" "$tgz"; do
  [ -f "$package" ] || fail "no $(basename "$package"); made: $(ls "$work/out")"
  echo "$(basename "$package"): $(stat -c %s "$package") bytes"
done

echo "-- Debian package"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zr90-upgrade ] || fail "Package: $(field Package)"
[ "$(field Version)" = "${tool_version}+sw${software}.bl${bootloader}" ] || fail "Version: $(field Version)"
for library in libc6 libstdc++6; do
  field Depends | grep -q "$library" || fail "Depends: $(field Depends) lacks $library"
done
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort | tr '\n' ' ')
expected=$(for file in $installed_files; do echo "./usr/$file"; done | sort | tr '\n' ' ')
[ "$files" = "$expected" ] || fail "package holds: $files"
maintainer=$(field Maintainer)
[ "$maintainer" = "$(cache ZR90_PACKAGE_MAINTAINER)" ] || fail "Maintainer: $maintainer"
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer is not 'Name <address>': $maintainer"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zr90-upgrade/changelog.gz | gzip -dc |
  head -n 1 | grep -qF "zr90-upgrade ($(field Version)) " || fail "changelog.gz does not begin with this version"
command -v lintian >/dev/null || fail "no lintian (scripts/setup.sh --packages)"
# Information tags (the firmware's spelling, the second licence file) pass.
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 ||
  fail "lintian: $(cat "$work/lintian.txt")"
echo "lintian: no error or warning"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The scratch root has no libc6 in its database: its dependencies are
# checked on a fresh Debian system instead.
dpkg --root="$root" --force-depends --log=/dev/null -i "$deb" >/dev/null 2>"$work/dpkg.err" ||
  fail "dpkg -i: $(cat "$work/dpkg.err")"
dpkg --root="$root" -s zr90-upgrade | grep -q '^Status: install ok installed' || fail "not installed"
check_version "$root/usr/bin/zr90-upgrade"
dpkg --root="$root" --force-depends --log=/dev/null -r zr90-upgrade >/dev/null 2>&1
[ ! -e "$root/usr/bin/zr90-upgrade" ] || fail "dpkg -r left /usr/bin/zr90-upgrade"

echo "-- tar.gz"
tar -xzf "$tgz" -C "$work"
top=$work/$(basename "$tgz" .tar.gz)
check_version "$top/bin/zr90-upgrade"
"$top/lib/zr90-upgrade/zr90-sim" --help >/dev/null || fail "zr90-sim --help"
echo "ok: Linux packages of $build"
