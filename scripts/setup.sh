#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine. As root
# it installs missing packages with apt-get; otherwise it names them.
# python3-jsonschema checks the run records of --report against their schema.
# Usage: scripts/setup.sh [--windows] [--fuzz] [--packages] [--debian-root] [--web]
#   --packages: making and checking the Debian package (dpkg-shlibdeps;
#               file, which cpack's Debian generator runs; man-db and lintian,
#               which judge its manual page and its Debian files)
#   --debian-root: installing it into a fresh Debian root (debootstrap)
#   --web: the page's build and tests (emscripten, chromium, Node.js 18 or
#          later with npm, the npm packages pinned in web/package-lock.json,
#          and a CJK font, so the Chinese release's page shows its words)
set -euo pipefail

packages=(cmake g++ make libgtest-dev python3 python3-jsonschema)
web=0
for arg in "$@"; do
  case "$arg" in
    # MinGW-w64 with the POSIX thread model alone: cmake/mingw-w64-x86_64.cmake
    # builds with it, and the Win32 model would double the download.
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine64 googletest icoutils unzip) ;;
    --fuzz) packages+=(clang libclang-rt-dev valgrind) ;;
    --packages) packages+=(dpkg-dev file unzip man-db lintian) ;;
    --debian-root) packages+=(debootstrap) ;;
    --web)
      packages+=(emscripten chromium fonts-wqy-zenhei)
      # Debian's own Node.js and npm, unless a Node.js from elsewhere (which
      # brings its npm) is already there.
      command -v node >/dev/null || packages+=(nodejs)
      command -v npm >/dev/null || packages+=(npm)
      web=1 ;;
  esac
done

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's tests drive the system's Chromium with the npm packages pinned in
# web/package-lock.json (no browser is downloaded).
if [ "$web" -eq 1 ]; then
  if ! command -v npm >/dev/null; then
    echo "npm is missing: install Node.js 18 or later with npm" >&2
    exit 1
  fi
  (cd "$(dirname "$0")/../web" && npm ci --no-audit --no-fund --silent)
fi
