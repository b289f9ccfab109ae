# The folder order the libraries enforce (see the top CMakeLists.txt): each
# case compiles one #include with exactly the include path of the library
# named, taken from the build's own targets. Included from tests/CMakeLists.txt.
set(ZR90_LAYER_CASES
  # library   header                       expected
  "base       ui/output.h                  refused"
  "base       images/image_set.h           refused"
  "base       platform/console.h           refused"
  "images     link/link.h                  refused"
  "ui         upgrade/upgrade.h            refused"
  "ui         link/link.h                  refused"
  "ui         platform/console.h           refused"
  "platform   ui/big5.h                    found"
  "platform   link/link.h                  refused"
  "platform   upgrade/upgrade.h            refused"
  "link       platform/serial_port.h       refused"
  "link       handshake/identity.h         refused"
  "handshake  transfer/spi_phase.h         refused"
  "transfer   upgrade/upgrade.h            refused"
  "transfer   base/upgrade_state.h         found"
  "transfer   link/link.h                  found"
  "transfer   handshake/generation_rules.h found"
  "upgrade    transfer/spi_phase.h         found"
  "upgrade    platform/system_platform.h   refused"
  "upgrade    fleet/all_devices.h          refused"
  "fleet      upgrade/parent_report.h      found"
  "fleet      platform/child_processes.h   refused"
  "fleet      app/command_line.h           refused"
  "app        platform/system_platform.h   found"
  "app        fleet/all_devices.h          found"
  "sim        sim/device_model.h           found"
  "sim        base/upgrade_state.h         refused"
  "sim        link/protocol_bytes.h        refused")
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

# The simulated device is the device alone: its library links no library of
# the tool, so it cannot call the tool's code to answer it.
add_test(NAME layers.sim_links_no_tool_library
         COMMAND ${CMAKE_COMMAND} -E echo "zr90_sim links: [$<TARGET_PROPERTY:zr90_sim,LINK_LIBRARIES>]")
set_tests_properties(layers.sim_links_no_tool_library PROPERTIES PASS_REGULAR_EXPRESSION "zr90_sim links: \\[\\]")
