# The browser page: zr90-upgrade.js and .wasm (the core, the browser's
# platform files and the carried release) with the page's static files, all
# in one folder, <build>/page, that any static file server can serve.
#
# Asyncify lets the core's blocking calls (reads, sleeps, key reads) wait for
# the browser's promises, so the page needs no worker and no special headers.

set(ZR90_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
set(ZR90_PAGE_FILES index.html page.css page.js web_serial.js)

add_executable(zr90-upgrade "${CMAKE_CURRENT_LIST_DIR}/page/page_entry.cpp")
target_link_libraries(zr90-upgrade PRIVATE zr90_app zr90_release_images)
set_target_properties(zr90-upgrade PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ZR90_PAGE_DIR}")
target_link_options(zr90-upgrade PRIVATE
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  -sMODULARIZE -sEXPORT_NAME=createZr90Module -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH -sEXPORTED_RUNTIME_METHODS=ccall,FS)

foreach(file IN LISTS ZR90_PAGE_FILES)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/page/${file}" "${ZR90_PAGE_DIR}/${file}" COPYONLY)
endforeach()

# Debian's emscripten runs its JavaScript optimiser with the system's node,
# which looks for Debian's node packages (acorn) only when told where.
if(IS_DIRECTORY /usr/share/nodejs)
  set_property(TARGET zr90-upgrade PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs")
endif()
