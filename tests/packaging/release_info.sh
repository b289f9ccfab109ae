# Sourced by the packaging checks: what a release folder says, read with the
# shell's own tools rather than the build's.
#   release_version DIR KEY    the manifest word KEY shown as major.minor
#   release_language DIR       the language that config_block.bin selects

release_version() {
  local word
  word=$(sed -n "s/^[ \t]*$2[ \t]*=[ \t]*\([0-9A-Fa-fx]*\)[ \t]*$/\1/p" "$1/manifest.txt")
  word=$((word))
  echo "$(((word >> 8) & 0xFFFFFF)).$((word & 0xFF))"
}

release_language() {
  if [ "$(od -An -tu1 -j9 -N1 "$1/config_block.bin" | tr -d ' ')" = 2 ]; then
    echo "Traditional Chinese"
  else
    echo English
  fi
}
