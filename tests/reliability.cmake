# Reliability under faults and bad input: the fault campaign, the
# device-stream fuzzer, the Valgrind run of one whole upgrade. Included from
# tests/CMakeLists.txt.
add_library(zr90_reliability STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/reliability/run_record.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reliability/fault_campaign.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reliability/device_stream.cpp)
target_link_libraries(zr90_reliability PUBLIC zr90_test_rig)

target_link_libraries(zr90_tests PRIVATE zr90_reliability)
target_compile_definitions(zr90_tests PRIVATE ZR90_FUZZ_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus")

if(NOT WIN32)
  add_executable(zr90-fault-campaign reliability/fault_campaign_main.cpp)
  target_link_libraries(zr90-fault-campaign PRIVATE zr90_reliability)

  # The quick sample is part of every test run; the full campaign is
  # `zr90-fault-campaign --full` (see docs/reliability.md).
  add_test(NAME fault_campaign.quick COMMAND zr90-fault-campaign)
  set_tests_properties(fault_campaign.quick PROPERTIES TIMEOUT 600)
  # The same sample as batch runs that read the device back (--verify).
  add_test(NAME fault_campaign.quick_verify COMMAND zr90-fault-campaign --verify)
  set_tests_properties(fault_campaign.quick_verify PROPERTIES TIMEOUT 600)

  # One whole upgrade per generation under Memcheck: no leak, no invalid
  # access. Left out of sanitizer builds, whose runtime Valgrind cannot host.
  find_program(ZR90_VALGRIND valgrind)
  if(ZR90_VALGRIND AND NOT ZR90_SANITIZE)
    add_test(NAME valgrind.whole_upgrade
             COMMAND ${ZR90_VALGRIND} --tool=memcheck --error-exitcode=1 --leak-check=full
                     --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
                     $<TARGET_FILE:zr90-fault-campaign> --single)
    set_tests_properties(valgrind.whole_upgrade PROPERTIES TIMEOUT 600)
  endif()
endif()

# The libFuzzer target (ZR90_FUZZ, see the top CMakeLists.txt).
if(ZR90_FUZZ)
  # clang calls one field of the simulated device unused; gcc does not.
  target_compile_options(zr90_sim PRIVATE -Wno-unused-private-field)
  target_compile_options(zr90_test_rig PRIVATE -Wno-unused-private-field)
  add_executable(zr90-fuzz-device-stream fuzz/device_stream_fuzz.cpp)
  target_link_libraries(zr90-fuzz-device-stream PRIVATE zr90_reliability)
  target_link_options(zr90-fuzz-device-stream PRIVATE -fsanitize=fuzzer)
endif()
