# The windowed program: the GTK 3 + WebKitGTK 4.1 desktop (src/platform/gtk), the front end built
# with npm and packed into the binary, and the executable `brivane`.
find_program(NPM_PROGRAM npm REQUIRED)
find_package(X11 REQUIRED)

set(BRIVANE_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(BRIVANE_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(BRIVANE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
file(GLOB_RECURSE BRIVANE_UI_SOURCES CONFIGURE_DEPENDS
  ${BRIVANE_UI_DIR}/src/* ${BRIVANE_UI_DIR}/public/*)
list(FILTER BRIVANE_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

# The front end builds into this build folder (not ui/dist), so that several build folders never
# write the same output; the pack step then embeds whatever that build produced.
add_custom_command(
  OUTPUT ${BRIVANE_ASSETS_CPP}
  COMMAND ${NPM_PROGRAM} run build --silent -- --outDir ${BRIVANE_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DDIST=${BRIVANE_UI_DIST} -DOUT=${BRIVANE_ASSETS_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/pack_assets.cmake
  WORKING_DIRECTORY ${BRIVANE_UI_DIR}
  DEPENDS ${BRIVANE_UI_SOURCES}
          ${BRIVANE_UI_DIR}/index.html ${BRIVANE_UI_DIR}/package.json ${BRIVANE_UI_DIR}/package-lock.json
          ${BRIVANE_UI_DIR}/vite.config.ts ${BRIVANE_UI_DIR}/tsconfig.json
          ${CMAKE_SOURCE_DIR}/cmake/pack_assets.cmake
  COMMENT "Building the front end and packing it into the program"
  VERBATIM)

file(GLOB BRIVANE_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp)
add_library(brivane_desktop STATIC ${BRIVANE_DESKTOP_SOURCES} ${BRIVANE_ASSETS_CPP})
target_include_directories(brivane_desktop PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(brivane_desktop PUBLIC brivane_core PkgConfig::GTK PkgConfig::KEYBINDER ${X11_LIBRARIES})
target_include_directories(brivane_desktop PRIVATE ${X11_INCLUDE_DIR})

add_executable(brivane ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(brivane PRIVATE brivane_desktop)
