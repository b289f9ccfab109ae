# Compiles one #include as a source of a product library would see it:
#   cmake -DCOMPILER=... -DINCLUDES=dir|dir|... -DHEADER=upgrade/upgrade.h
#         -DEXPECT=refused|found -DWORK=dir -P layer_probe.cmake
# A refused include must fail for that header and no other reason.
# Each probe has its own file: several libraries probe the same header at
# once under ctest -j, and a file rewritten while another compiles it
# would compile empty.
string(MAKE_C_IDENTIFIER "${HEADER}" name)
string(MD5 seenFrom "${INCLUDES}")
set(probe "${WORK}/${name}_${seenFrom}.cpp")
file(WRITE "${probe}" "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND "-I")
execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only ${includes} "${probe}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECT STREQUAL "found")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile here:\n${out}")
  endif()
  message(STATUS "${HEADER}: found")
elseif(status EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled, but this library may not include it")
elseif(NOT out MATCHES "${HEADER}: No such file or directory")
  message(FATAL_ERROR "${HEADER} failed for another reason:\n${out}")
else()
  message(STATUS "${HEADER}: refused")
endif()
