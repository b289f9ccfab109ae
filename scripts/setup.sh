#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine. As root
# it installs missing packages with apt-get; otherwise it names them.
# Usage: scripts/setup.sh [--windows] [--fuzz] [--packages] [--debian-root]
#   --packages: making and checking the Debian package (dpkg-shlibdeps)
#   --debian-root: installing it into a fresh Debian root (debootstrap)
set -euo pipefail

packages=(cmake g++ make libgtest-dev python3)
for arg in "$@"; do
  case "$arg" in
    --windows) packages+=(g++-mingw-w64-x86-64 wine64 googletest icoutils) ;;
    --fuzz) packages+=(clang libclang-rt-dev valgrind) ;;
    --packages) packages+=(dpkg-dev unzip) ;;
    --debian-root) packages+=(debootstrap) ;;
  esac
done

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
