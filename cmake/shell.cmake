# The platform layer and the program: the front-end build and its embedded asset table, the
# loopback HTTP transport and the updater (tessellary_http, no GTK), the window with its icon
# (tessellary_shell) and the program `tessellary`, plus the tests of the transports and the updater.

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_program(NODE_EXECUTABLE node REQUIRED)
find_program(NPM_EXECUTABLE npm REQUIRED)

set(TSL_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(TSL_UI ${PROJECT_SOURCE_DIR}/ui)
set(TSL_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)

if(NOT EXISTS ${TSL_UI}/package-lock.json)
  message(FATAL_ERROR "The front end (ui/ with package.json and package-lock.json) is missing; it is built into the program.")
endif()

# The native libraries' notices, from the files the build really uses: the header of the
# header-only library compiled in, and every shared library on the program's link line (the
# pkg-config modules, fmt, and the C and C++ runtimes), each traced to its Debian package.
set(TSL_NATIVE_NOTICES ${TSL_GENERATED}/native-notices.json)
get_target_property(TSL_JSON_INCLUDES nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
set(TSL_NOTICE_FILES)
foreach(dir ${TSL_JSON_INCLUDES})
  if(EXISTS ${dir}/nlohmann/json.hpp)
    list(APPEND TSL_NOTICE_FILES compiled=${dir}/nlohmann/json.hpp)
  endif()
endforeach()
foreach(lib ${HTTPLIB_LINK_LIBRARIES} ${WEBKIT_LINK_LIBRARIES} ${LIBSECRET_LINK_LIBRARIES} ${SQLITE3_LINK_LIBRARIES}
            ${SODIUM_LINK_LIBRARIES} ${BROTLIDEC_LINK_LIBRARIES} ${CURL_LINK_LIBRARIES})
  list(APPEND TSL_NOTICE_FILES linked=${lib})
endforeach()
foreach(runtime libstdc++.so libgcc_s.so.1 libc.so.6)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE TSL_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${TSL_RUNTIME}")
    list(APPEND TSL_NOTICE_FILES linked=${TSL_RUNTIME})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${TSL_NATIVE_NOTICES}
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/native-notices.mjs ${TSL_NATIVE_NOTICES}
          ${TSL_NOTICE_FILES} linked=$<TARGET_FILE:fmt::fmt>
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/native-notices.mjs
  COMMENT "Listing the native libraries' notices"
  VERBATIM)

# The front end: `npm ci` (only when the lock file changed) and `npm run build` into the build
# folder, rerun only when a file of ui/ changed.
file(GLOB_RECURSE TSL_UI_INPUTS CONFIGURE_DEPENDS
  ${TSL_UI}/src/* ${TSL_UI}/public/*)
list(APPEND TSL_UI_INPUTS ${TSL_UI}/index.html ${TSL_UI}/package.json ${TSL_UI}/package-lock.json)
file(GLOB TSL_UI_CONFIGS CONFIGURE_DEPENDS ${TSL_UI}/*.config.* ${TSL_UI}/tsconfig*.json)
list(APPEND TSL_UI_INPUTS ${TSL_UI_CONFIGS})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/npm-deps ${TSL_UI}
  COMMAND ${CMAKE_COMMAND} -E env VITE_TESSELLARY_GITHUB_CLIENT_ID=${TESSELLARY_DEFAULT_GITHUB_CLIENT_ID}
          TESSELLARY_NATIVE_NOTICES=${TSL_NATIVE_NOTICES}
          ${NPM_EXECUTABLE} run --silent build -- --outDir ${TSL_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
  WORKING_DIRECTORY ${TSL_UI}
  DEPENDS ${TSL_UI_INPUTS} ${TSL_NATIVE_NOTICES} ${TSL_UI}/notices-plugin.mjs
  COMMENT "Building the front end"
  VERBATIM)

# The asset table: Brotli streams, decoded sizes, content types and script hash sources.
add_custom_command(
  OUTPUT ${TSL_GENERATED}/embedded_assets.cpp
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/embed-assets.mjs ${TSL_UI_DIST} ${TSL_GENERATED}/embedded_assets.cpp
  DEPENDS ${CMAKE_BINARY_DIR}/ui-dist.stamp ${PROJECT_SOURCE_DIR}/tools/embed-assets.mjs
  COMMENT "Embedding the front end's files"
  VERBATIM)

# The page's bridge script as a C++ string.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/bridge.js)
file(READ ${PROJECT_SOURCE_DIR}/src/shell/bridge.js TSL_BRIDGE_JS)
file(CONFIGURE OUTPUT ${TSL_GENERATED}/shell/bridge_source.hpp CONTENT
"// Generated from src/shell/bridge.js at configure time. Do not edit.
#pragma once
namespace tsl {
inline constexpr char kBridgeSource[] = R\"TSLBRIDGE(${TSL_BRIDGE_JS})TSLBRIDGE\";
}
" @ONLY)

# The window icon: the page's logo (ui/public/favicon.svg) drawn at 16 to 256 px as PNG pictures
# by a small build tool on GTK's image loader (its SVG loader comes with librsvg2-common).
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(tessellary_render_window_icon tools/render-window-icon.cpp)
target_link_libraries(tessellary_render_window_icon PRIVATE PkgConfig::GDK_PIXBUF)
set(TSL_LOGO ${TSL_UI}/public/favicon.svg)
add_custom_command(
  OUTPUT ${TSL_GENERATED}/window_icon_pictures.cpp
  COMMAND tessellary_render_window_icon ${TSL_LOGO} ${TSL_GENERATED}/window_icon_pictures.cpp 16 24 32 48 64 128 256
  DEPENDS tessellary_render_window_icon ${TSL_LOGO}
  COMMENT "Drawing the window icon"
  VERBATIM)

add_library(tessellary_http STATIC
  src/shell/assets.cpp src/shell/bridge.cpp src/shell/folder_chooser.cpp src/shell/http_transport.cpp
  src/shell/updater.cpp
  ${TSL_GENERATED}/embedded_assets.cpp)
target_include_directories(tessellary_http PUBLIC ${TSL_GENERATED})
target_link_libraries(tessellary_http PUBLIC tessellary_core PkgConfig::HTTPLIB)

add_library(tessellary_shell STATIC
  src/shell/run_app.cpp src/shell/window.cpp src/shell/window_icon.cpp src/shell/web_view_menu.cpp
  src/shell/secret_token_store.cpp ${TSL_GENERATED}/window_icon_pictures.cpp)
target_link_libraries(tessellary_shell PUBLIC tessellary_http PkgConfig::WEBKIT PkgConfig::LIBSECRET)

add_executable(tessellary src/main.cpp)
target_link_libraries(tessellary PRIVATE tessellary_shell)

# Tests of the transports (the core's tests are in tests/).
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB TSL_SHELL_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/shell/*_test.cpp)
add_executable(tessellary_shell_tests ${TSL_SHELL_TESTS})
target_link_libraries(tessellary_shell_tests PRIVATE tessellary_http tessellary_test_support GTest::gtest_main)
target_compile_definitions(tessellary_shell_tests PRIVATE TESSELLARY_PROGRAM="$<TARGET_FILE:tessellary>")
add_dependencies(tessellary_shell_tests tessellary)
gtest_discover_tests(tessellary_shell_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The window transport's tests need a display: scripts/test-suites/window runs them under Xvfb.
file(GLOB TSL_WINDOW_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/window/*_test.cpp)
add_executable(tessellary_window_tests ${TSL_WINDOW_TESTS})
target_link_libraries(tessellary_window_tests PRIVATE tessellary_shell tessellary_test_support GTest::gtest_main)
