# The browser page: zr90-upgrade.js and .wasm (the core, the browser's
# platform files and the carried release) with the page's static files, all
# in one folder, <build>/page, that any static file server can serve.
#
# Asyncify lets the core's blocking calls (reads, sleeps, key reads) wait for
# the browser's promises, so the page needs no worker and no special headers.

set(ZR90_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
set(ZR90_PAGE_FILES index.html page.css page.js web_serial.js simulated_serial.js)

add_executable(zr90-upgrade "${CMAKE_CURRENT_LIST_DIR}/page/page_entry.cpp")
target_link_libraries(zr90-upgrade PRIVATE zr90_app zr90_release_images)
set_target_properties(zr90-upgrade PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ZR90_PAGE_DIR}")
target_link_options(zr90-upgrade PRIVATE
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  -sMODULARIZE -sEXPORT_NAME=createZr90Module -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH -sEXPORTED_RUNTIME_METHODS=ccall,FS)

# The simulated ZR90 the page offers when asked for (?simulated): sim/'s
# device model alone, in a module of its own (zr90-sim.js and .wasm), so the
# tool's module carries nothing of it.
add_executable(zr90_sim_page "${CMAKE_CURRENT_LIST_DIR}/sim/simulated_zr90.cpp")
target_link_libraries(zr90_sim_page PRIVATE zr90_sim)
set_target_properties(zr90_sim_page PROPERTIES OUTPUT_NAME zr90-sim RUNTIME_OUTPUT_DIRECTORY "${ZR90_PAGE_DIR}")
target_link_options(zr90_sim_page PRIVATE
  -sMODULARIZE -sEXPORT_NAME=createZr90SimModule -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8)

foreach(file IN LISTS ZR90_PAGE_FILES)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/page/${file}" "${ZR90_PAGE_DIR}/${file}" COPYONLY)
endforeach()

# Debian's emscripten runs its JavaScript optimiser with the system's node,
# which looks for Debian's node packages (acorn) only when told where.
if(IS_DIRECTORY /usr/share/nodejs)
  foreach(target IN ITEMS zr90-upgrade zr90_sim_page)
    set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs")
  endforeach()
endif()
