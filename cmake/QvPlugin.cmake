# Helpers shared by the plug-in folders: dependencies, plug-in libraries and
# their tests.
find_package(PkgConfig REQUIRED)

set(QV_WARNINGS -Wall -Wextra)
if(QV_WERROR)
  list(APPEND QV_WARNINGS -Werror)
endif()

if(QV_SANITIZE)
  set(QV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${QV_SANITIZER_FLAGS})
  add_link_options(${QV_SANITIZER_FLAGS})
endif()

# qv_pkg_dependency(<target> <pkg-config module>...)
# An imported target for libraries found through pkg-config: static link
# lines in the win32 build, shared ones in linux32.
function(qv_pkg_dependency target)
  if(TARGET ${target})
    return()
  endif()
  pkg_check_modules(QVDEP_${target} REQUIRED ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  if(WIN32)
    set(flags ${QVDEP_${target}_STATIC_LDFLAGS})
    set(cflags ${QVDEP_${target}_STATIC_CFLAGS_OTHER})
    set(incs ${QVDEP_${target}_STATIC_INCLUDE_DIRS})
  else()
    set(flags ${QVDEP_${target}_LDFLAGS})
    set(cflags ${QVDEP_${target}_CFLAGS_OTHER})
    set(incs ${QVDEP_${target}_INCLUDE_DIRS})
  endif()
  target_link_libraries(${target} INTERFACE ${flags})
  target_compile_options(${target} INTERFACE ${cflags})
  target_include_directories(${target} SYSTEM INTERFACE ${incs})
endfunction()

# qv_static_dependency(<target> INCLUDE <dir> LIBS <file or -l>...)
# For the few libraries without a pkg-config file.
function(qv_static_dependency target)
  cmake_parse_arguments(D "" "" "INCLUDE;LIBS" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(${target} INTERFACE ${D_LIBS})
  if(D_INCLUDE)
    target_include_directories(${target} SYSTEM INTERFACE ${D_INCLUDE})
  endif()
endfunction()

qv_pkg_dependency(dep_gtest gtest_main gmock)

# Prefix that turns a path of the build machine into the same path as the
# test programs see it: Wine shows the machine's root as drive Z:.
if(WIN32)
  set(QV_HOST_ROOT "Z:")
else()
  set(QV_HOST_ROOT "")
endif()

# qv_add_plugin(<NAME> DEF <file.def> SOURCES <src>... LIBS <lib>...)
# Builds <NAME>.dll (win32, exports fixed by the .def file) or <NAME>.so
# (linux32), from an object library <name>_core that tests may link too.
function(qv_add_plugin name)
  cmake_parse_arguments(P "" "DEF" "SOURCES;LIBS" ${ARGN})
  string(TOLOWER ${name} lname)
  add_library(${lname}_core STATIC ${P_SOURCES})
  target_include_directories(${lname}_core PUBLIC ${CMAKE_SOURCE_DIR}/common ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${lname}_core PRIVATE ${QV_WARNINGS})
  target_link_libraries(${lname}_core PUBLIC ${P_LIBS})
  set_target_properties(${lname}_core PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)

  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/common/plugin_main.cpp)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/common)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  if(WIN32)
    target_sources(${name} PRIVATE ${P_DEF})
    # the exports come from the core library: take all of its objects
    target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${lname}_core -Wl,--no-whole-archive ${P_LIBS})
    # Release DLLs: built with debug information (RelWithDebInfo), then its
    # sections and the symbols go to <NAME>.dll.debug beside the DLL, which
    # keeps a link to that file (.gnu_debuglink) so that a crash address can
    # still be resolved. The tests, qvhost and the host take the stripped DLL.
    set(dll $<TARGET_FILE:${name}>)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${dll} ${dll}.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all ${dll}
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${dll}.debug ${dll}
      BYPRODUCTS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.dll.debug
      COMMENT "Stripping ${name}.dll, its debug information to ${name}.dll.debug"
      VERBATIM)
  else()
    target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${lname}_core -Wl,--no-whole-archive ${P_LIBS}
                          -Wl,--no-undefined)
  endif()
endfunction()

# qv_add_test(<name> SOURCES <src>... LIBS <lib>... PLUGINS <plugin>... [DATA <dir>])
# A GoogleTest program run by ctest: natively in linux32, under Wine in win32.
# QV_TEST_DATA names <dir> in the test's own file system view.
function(qv_add_test name)
  cmake_parse_arguments(T "" "DATA" "SOURCES;LIBS;PLUGINS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE qv_host dep_gtest ${T_LIBS})
  if(T_PLUGINS)
    add_dependencies(${name} ${T_PLUGINS})
  endif()
  if(T_DATA)
    target_compile_definitions(${name} PRIVATE QV_TEST_DATA="${QV_HOST_ROOT}${T_DATA}")
  endif()
  add_test(NAME ${name} COMMAND ${name})
  qv_test_environment(${name})
endfunction()

# Settings every test run needs: the Wine prefix for win32, the sanitizers'
# options for linux32.
function(qv_test_environment test)
  if(WIN32)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine LABELS wine
      ENVIRONMENT "QV_BUILD_DIR=${CMAKE_BINARY_DIR}")
  else()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()

# qv_add_dll_check(<plugin> <expected exports file>)
# Checks the DLL file itself, without running it: its export table against
# the expected one, and that it imports from Windows' own DLLs only.
function(qv_add_dll_check plugin expected)
  if(WIN32)
    add_test(NAME ${plugin}_dll_table
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-dll.sh $<TARGET_FILE:${plugin}> ${expected})
  endif()
endfunction()
