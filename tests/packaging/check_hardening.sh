#!/usr/bin/env bash
# Reads the hardening of cmake/hardening.cmake back from built programs.
#   Linux (ELF): position independent; RELRO and BIND_NOW; a stack that
#     cannot run code; the stack protector's __stack_chk_fail imported; with
#     --fortify, at least one checked call (__*_chk) imported.
#   Windows (PE): DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT set; the stack
#     protector's __stack_chk_fail linked in (from its symbol table, or from
#     its guard's text where the program is stripped).
# Usage: check_hardening.sh [--fortify|--no-fortify] PROGRAM...
set -euo pipefail
fortify=0
case "${1:-}" in
  --fortify) fortify=1; shift ;;
  --no-fortify) shift ;;
esac
[ $# -gt 0 ] || { echo "usage: $0 [--fortify|--no-fortify] PROGRAM..." >&2; exit 2; }
failures=0
fail() {
  echo "FAIL: $program: $*" >&2
  failures=$((failures + 1))
}

check_elf() {
  local header dynamic segments symbols
  header=$(readelf -hW "$program")
  dynamic=$(readelf -dW "$program")
  segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  grep -q 'Type: *DYN' <<<"$header" || fail "not position independent"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "no RELRO segment"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "no BIND_NOW"
  grep -E 'GNU_STACK' <<<"$segments" | grep -q 'RWE' && fail "executable stack"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector (__stack_chk_fail)"
  if [ "$fortify" = 1 ]; then
    grep -Eq ' __[a-z_]+_chk(@|$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
      fail "no checked call (__*_chk): not built with _FORTIFY_SOURCE"
  fi
  return 0
}

check_pe() {
  local objdump=x86_64-w64-mingw32-objdump headers
  command -v "$objdump" >/dev/null || objdump=objdump
  headers=$("$objdump" -p "$program")
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -q "$flag" <<<"$headers" || fail "DllCharacteristics lack $flag"
  done
  if ! "$objdump" -t "$program" 2>/dev/null | grep -q '__stack_chk_fail'; then
    grep -aq 'stack smashing detected' "$program" || fail "no stack protector (__stack_chk_fail)"
  fi
  return 0
}

for program in "$@"; do
  case "$(head -c 4 "$program" | od -An -c | tr -d ' ')" in
    177ELF) check_elf ;;
    MZ*) check_pe ;;
    *) fail "neither ELF nor PE" ;;
  esac
done
[ "$failures" = 0 ] || exit 1
echo "ok: hardened: $*"
