# The usual hardening of Debian's packages, for every program of the build:
#   - a canary in every function with an array or an address taken
#     (-fstack-protector-strong), Linux and Windows alike;
#   - checked string and memory calls (_FORTIFY_SOURCE=2) in the optimised
#     configurations of the Linux build; the glibc headers need the
#     optimiser for it, and an unoptimised build would only warn;
#   - Linux: the relocation tables read-only after start-up, every symbol
#     bound at start (RELRO, BIND_NOW); position independence and a stack
#     that cannot run code are the toolchain's defaults;
#   - Windows: address space layout randomisation with a 64-bit base
#     (--dynamicbase, --high-entropy-va), data execution prevention
#     (--nxcompat). The compiler driver links the stack protector's
#     libssp, statically like the rest of the runtime.
# tests/packaging/check_hardening.sh reads these back from the programs.
# Included from the top CMakeLists before any target.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR EMSCRIPTEN)
  return()
endif()

add_compile_options(-fstack-protector-strong)
if(WIN32)
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
else()
  # The sanitizers check the same calls themselves.
  if(NOT ZR90_SANITIZE)
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  add_link_options(-Wl,-z,relro,-z,now)
endif()
