# Builds the page with Vite and embeds the result (and the end-to-end test pages) as
# Brotli streams linked into the program with .incbin.

set(WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(GEN_DIR ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${GEN_DIR})

file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS
  ${WEB_DIR}/src/*  ${WEB_DIR}/public/*)
list(FILTER PAGE_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

# TESSELLON_PAGE_DIST names a page folder built elsewhere (the sanitizer build embeds the page
# the normal build made); empty, the page is built here with Vite.
set(TESSELLON_PAGE_DIST "" CACHE PATH "An already built page folder to embed instead of building the page")
if(TESSELLON_PAGE_DIST)
  set(PAGE_DIST ${TESSELLON_PAGE_DIST})
else()
  set(PAGE_DIST ${WEB_DIR}/dist)
  add_custom_command(
    OUTPUT ${WEB_DIR}/dist/index.html
    COMMAND ${NPM} run --silent build -- --logLevel warn
    WORKING_DIRECTORY ${WEB_DIR}
    DEPENDS ${PAGE_SOURCES} ${WEB_DIR}/index.html ${WEB_DIR}/package.json ${WEB_DIR}/vite.config.ts ${WEB_DIR}/tsconfig.json
    COMMENT "Building the page"
    VERBATIM)
endif()

add_custom_command(
  OUTPUT ${GEN_DIR}/tessellon_page_assets.cpp ${GEN_DIR}/tessellon_page_assets.S ${GEN_DIR}/tessellon_page_assets.bin
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/cmake/embed-assets.mjs ${PAGE_DIST} ${GEN_DIR} tessellon_page_assets ${TESSELLON_BROTLI_QUALITY}
  DEPENDS ${PAGE_DIST}/index.html ${CMAKE_SOURCE_DIR}/cmake/embed-assets.mjs
  COMMENT "Embedding the page"
  VERBATIM)

file(GLOB_RECURSE TEST_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/pages/*)
add_custom_command(
  OUTPUT ${GEN_DIR}/tessellon_test_assets.cpp ${GEN_DIR}/tessellon_test_assets.S ${GEN_DIR}/tessellon_test_assets.bin
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/cmake/embed-assets.mjs ${CMAKE_SOURCE_DIR}/tests/e2e/pages ${GEN_DIR} tessellon_test_assets 5 /__test__ no-inline-hashes
  DEPENDS ${TEST_PAGES} ${CMAKE_SOURCE_DIR}/cmake/embed-assets.mjs
  COMMENT "Embedding the test pages"
  VERBATIM)

# The default window icon: 32 x 32 RGBA pixels.
file(WRITE ${GEN_DIR}/default_icon.S.in
"    .section .rodata.tessellon_icon,\"a\",@progbits
    .balign 16
    .global tessellon_default_icon
tessellon_default_icon:
    .incbin \"${CMAKE_SOURCE_DIR}/icons/32x32.rgba\"
    .section .note.GNU-stack,\"\",@progbits
")
configure_file(${GEN_DIR}/default_icon.S.in ${GEN_DIR}/default_icon.S COPYONLY)
set_source_files_properties(${GEN_DIR}/default_icon.S PROPERTIES OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/icons/32x32.rgba)
set_source_files_properties(${GEN_DIR}/tessellon_page_assets.S PROPERTIES OBJECT_DEPENDS ${GEN_DIR}/tessellon_page_assets.bin)
set_source_files_properties(${GEN_DIR}/tessellon_test_assets.S PROPERTIES OBJECT_DEPENDS ${GEN_DIR}/tessellon_test_assets.bin)

# Linked into every executable that needs the program's assets.
add_library(tessellon_assets STATIC
  ${GEN_DIR}/tessellon_page_assets.cpp ${GEN_DIR}/tessellon_page_assets.S
  ${GEN_DIR}/tessellon_test_assets.cpp ${GEN_DIR}/tessellon_test_assets.S
  ${GEN_DIR}/default_icon.S)
target_include_directories(tessellon_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
