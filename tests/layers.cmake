# The folder order the libraries enforce (see the top CMakeLists.txt): each
# case compiles one #include with exactly the include path of the library
# named, taken from the build's own targets. Included from tests/CMakeLists.txt.
set(ZR90_LAYER_CASES
  # library   header                     expected
  "base       ui/output.h                refused"
  "base       images/image_set.h         refused"
  "images     link/link.h                refused"
  "ui         app/upgrade.h              refused"
  "ui         link/link.h                refused"
  "link       handshake/identity.h       refused"
  "handshake  transfer/spi_phase.h       refused"
  "transfer   app/upgrade.h              refused"
  "transfer   base/upgrade_state.h       found"
  "transfer   link/link.h                found"
  "app        transfer/spi_phase.h       found")
set(work "${CMAKE_CURRENT_BINARY_DIR}/layer_probes")
file(MAKE_DIRECTORY "${work}")
foreach(case IN LISTS ZR90_LAYER_CASES)
  string(REGEX MATCHALL "[^ ]+" fields "${case}")
  list(GET fields 0 library)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  string(REGEX REPLACE "[/.]" "_" header_name "${header}")
  set(test layers.${library}_${expected}_${header_name})
  add_test(NAME ${test}
           COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER}
                   "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:zr90_${library},INCLUDE_DIRECTORIES>,|>"
                   -DHEADER=${header} -DEXPECT=${expected} -DWORK=${work}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/layer_probe.cmake)
endforeach()
