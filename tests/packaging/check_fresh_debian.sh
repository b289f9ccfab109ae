#!/usr/bin/env bash
# Installs the Debian package of a build folder on a fresh Debian system and
# checks what `zr90-upgrade --version` prints there. The system is a minimal
# Debian root made by debootstrap from Debian's packages (the release and the
# mirror of this machine), kept as a tarball so that later runs start from a
# fresh copy without downloading again. dpkg -i in the root checks that the
# package's dependencies are met by a plain Debian; the program then runs in
# the root (chroot), on that system's libraries alone.
# Needs root, debootstrap (scripts/setup.sh --debian-root) and the network to
# Debian's packages on the first run.
# Usage: check_fresh_debian.sh BUILD_DIR
# Environment: ZR90_DEBIAN_ROOT_CACHE (default /var/tmp/zr90-debian-root-SUITE.tar,
#   kept across build folders and checkouts),
#   ZR90_DEBIAN_SUITE (default this system's), ZR90_DEBIAN_MIRROR (default
#   the first of this system's apt sources).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || fail "no debootstrap (scripts/setup.sh --debian-root)"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
tool_version=$(cache CMAKE_PROJECT_VERSION)
release=$(cache ZR90_RELEASE_DIR)
suite=${ZR90_DEBIAN_SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
apt_mirror() {
  cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' |
    grep -v security | head -n 1 || true
}
mirror=${ZR90_DEBIAN_MIRROR:-$(apt_mirror)}
mirror=${mirror:-http://deb.debian.org/debian}
root_tar=${ZR90_DEBIAN_ROOT_CACHE:-/var/tmp/zr90-debian-root-$suite.tar}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/zr90-fresh-debian.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -s "$root_tar" ]; then
  echo "-- debootstrap --variant=minbase $suite from $mirror (once; kept in $root_tar)"
  debootstrap --variant=minbase "$suite" "$work/bootstrap" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    fail "debootstrap: $(tail -n 20 "$work/debootstrap.log")"
  rm -rf "$work/bootstrap/var/cache/apt/archives/"*.deb
  tar -C "$work/bootstrap" -cf "$root_tar.new" . && mv "$root_tar.new" "$root_tar"
  rm -rf "$work/bootstrap"
fi

echo "-- a fresh $suite root"
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$root_tar"
! chroot "$root" dpkg -s zr90-upgrade >/dev/null 2>&1 || fail "the fresh root already has zr90-upgrade"

echo "-- the package"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >cpack.log 2>&1) ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work/out/"*.deb)
cp "$deb" "$root/tmp/"
chroot "$root" dpkg -i "/tmp/$(basename "$deb")" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"
echo "installed $(basename "$deb"): $(chroot "$root" dpkg-query -W -f='${Package} ${Version}, depends on ${Depends}' zr90-upgrade)"
[ "$(chroot "$root" sh -c 'command -v zr90-upgrade')" = /usr/bin/zr90-upgrade ] || fail "zr90-upgrade is not on the PATH"
bash "$here/check_version_output.sh" "$tool_version" "$release" chroot "$root" zr90-upgrade
chroot "$root" zr90-upgrade --version
echo "ok: the Debian package installs and runs on a fresh $suite system"
