# The web interface: built by Vite into web/dist whenever its sources change, then embedded.

set(TAVELORN_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
# Each build folder has its own copy of the built interface, so that builds never share outputs.
set(TAVELORN_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
find_program(NPM_EXECUTABLE npm REQUIRED)

file(GLOB_RECURSE TAVELORN_WEB_SOURCES CONFIGURE_DEPENDS
  ${TAVELORN_WEB_DIR}/src/*
  ${TAVELORN_WEB_DIR}/public/*)
list(FILTER TAVELORN_WEB_SOURCES EXCLUDE REGEX "\\.test\\.[jt]sx?$")
list(APPEND TAVELORN_WEB_SOURCES
  ${TAVELORN_WEB_DIR}/index.html
  ${TAVELORN_WEB_DIR}/package.json
  ${TAVELORN_WEB_DIR}/package-lock.json
  ${TAVELORN_WEB_DIR}/tsconfig.json
  ${TAVELORN_WEB_DIR}/vite.config.ts)

# The build settings the interface is built with; rewritten only when they change, so that a
# change of setting rebuilds the interface.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/web-settings.txt
  CONTENT "service=${TAVELORN_SERVICE_ORIGIN}\ndev=${TAVELORN_DEV}\n")
list(APPEND TAVELORN_WEB_SOURCES ${CMAKE_BINARY_DIR}/web-settings.txt)

# Only what the page reaches is bundled; the types and lint of the whole web folder are checked by the
# test command, so work in progress elsewhere in it cannot stop the program from building.
set(TAVELORN_WEB_STAMP ${CMAKE_BINARY_DIR}/web-dist.stamp)
add_custom_command(
  OUTPUT ${TAVELORN_WEB_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env
          VITE_TAVELORN_SERVICE_ORIGIN=${TAVELORN_SERVICE_ORIGIN}
          VITE_TAVELORN_DEV=$<BOOL:${TAVELORN_DEV}>
          ${NPM_EXECUTABLE} run --silent bundle -- --outDir ${TAVELORN_WEB_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${TAVELORN_WEB_STAMP}
  WORKING_DIRECTORY ${TAVELORN_WEB_DIR}
  DEPENDS ${TAVELORN_WEB_SOURCES}
  COMMENT "Building the web interface"
  USES_TERMINAL
  VERBATIM)
add_custom_target(web_dist DEPENDS ${TAVELORN_WEB_STAMP})

# tavelorn_embed_assets(<library> INPUT <folder> FUNCTION <name> DEPENDS <files or targets>...)
# A static library whose function <name>() returns the embedded tables of the folder's files.
function(tavelorn_embed_assets library)
  cmake_parse_arguments(ARG "" "INPUT;FUNCTION" "DEPENDS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${library})
  set(cpp ${out_dir}/${ARG_FUNCTION}.cpp)
  set(blob ${out_dir}/${ARG_FUNCTION}.bin)
  add_custom_command(
    OUTPUT ${cpp} ${blob}
    COMMAND asset_embedder --input ${ARG_INPUT} --cpp ${cpp} --blob ${blob} --function ${ARG_FUNCTION}
    DEPENDS asset_embedder ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
  add_library(${library} STATIC ${cpp})
  set_source_files_properties(${cpp} PROPERTIES OBJECT_DEPENDS ${blob})
  target_link_libraries(${library} PUBLIC tavelorn_config)
endfunction()
