# Helpers shared by every folder: one static library per folder, one test
# binary per folder, platform files chosen by their suffix.

if(WIN32)
  set(TARNIX_PLATFORM_SUFFIX "_win32")
  set(TARNIX_OTHER_SUFFIX "_posix")
else()
  set(TARNIX_PLATFORM_SUFFIX "_posix")
  set(TARNIX_OTHER_SUFFIX "_win32")
endif()

# ccache, where installed: its cache lives outside the source tree, so a later
# clone on the same machine rebuilds only what changed.
find_program(TARNIX_CCACHE ccache)
if(TARNIX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TARNIX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TARNIX_CCACHE})
endif()

add_library(tarnix_options INTERFACE)
target_compile_options(tarnix_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>)
target_include_directories(tarnix_options INTERFACE ${PROJECT_SOURCE_DIR})

# The python3 of the test vectors, the end-to-end checks and the program's
# images: Debian's carries Debian's numpy; a python3 earlier on the PATH
# (pyenv and the like) may not.
find_program(TARNIX_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TARNIX_PYTHON)
  find_program(TARNIX_PYTHON python3 REQUIRED)
endif()
if(WIN32)
  target_compile_definitions(tarnix_options INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
else()
  target_link_libraries(tarnix_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
endif()
find_package(Threads REQUIRED)

# spdlog and fmt from Debian's headers. Only the two folders are exposed, so
# the cross build never sees the host's headers. Both are used compiled:
# header-only, every file that logs compiled their whole implementation
# again (a file with a logger took ten times its own time). The native builds
# link Debian's libraries; the cross build compiles their implementation once,
# in a library of its own.
set(TARNIX_THIRDPARTY_INCLUDE ${CMAKE_BINARY_DIR}/thirdparty/include)
file(MAKE_DIRECTORY ${TARNIX_THIRDPARTY_INCLUDE})
foreach(dep spdlog fmt)
  if(NOT EXISTS ${TARNIX_THIRDPARTY_INCLUDE}/${dep})
    file(CREATE_LINK /usr/include/${dep} ${TARNIX_THIRDPARTY_INCLUDE}/${dep} SYMBOLIC)
  endif()
endforeach()
if(WIN32)
  add_library(tarnix_spdlog STATIC ${CMAKE_CURRENT_LIST_DIR}/spdlog_library.cpp)
  target_include_directories(tarnix_spdlog SYSTEM PUBLIC ${TARNIX_THIRDPARTY_INCLUDE})
  target_compile_definitions(tarnix_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
  # The Windows definitions (UNICODE, the header trims) the headers saw when
  # every file compiled them.
  target_link_libraries(tarnix_spdlog PRIVATE tarnix_options)
else()
  find_library(TARNIX_SPDLOG_LIBRARY spdlog REQUIRED)
  find_library(TARNIX_FMT_LIBRARY fmt REQUIRED)
  add_library(tarnix_spdlog INTERFACE)
  target_include_directories(tarnix_spdlog SYSTEM INTERFACE ${TARNIX_THIRDPARTY_INCLUDE})
  target_compile_definitions(tarnix_spdlog INTERFACE SPDLOG_SHARED_LIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
  target_link_libraries(tarnix_spdlog INTERFACE ${TARNIX_SPDLOG_LIBRARY} ${TARNIX_FMT_LIBRARY})
endif()

# Drops from the list named by var the files of dir's sub-folders that have a
# CMakeLists.txt of their own: such a sub-folder is a library of its own
# (net/atoms needs net, which the atoms library must not).
function(tarnix_drop_nested_libraries var dir)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  set(files ${${var}})
  foreach(lists ${nested})
    get_filename_component(sub ${lists} DIRECTORY)
    list(FILTER files EXCLUDE REGEX "^${sub}/")
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# Sources of a folder: every .cpp except tests, the other platform's files and
# the test helpers of testing/ folders.
function(tarnix_folder_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  tarnix_drop_nested_libraries(all ${dir})
  set(result)
  foreach(f ${all})
    get_filename_component(name ${f} NAME_WE)
    if(name MATCHES "_test$" OR name MATCHES "${TARNIX_OTHER_SUFFIX}$" OR f MATCHES "/testdata/"
       OR f MATCHES "/testing/")
      continue()
    endif()
    # Kernel sources are compiled once per build by tarnix_kernel_unit.
    file(RELATIVE_PATH rel ${dir} ${f})
    if(rel MATCHES "(^|/)kernels/")
      continue()
    endif()
    list(APPEND result ${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The builds compile each target's sources in batches, one translation unit
# per batch (unity builds, switched on by the presets), so two files of a
# target must not both define one name at file scope (scripts/unity_clashes.py
# finds such names). A Windows build compiles a file that reaches the Windows
# headers, itself or through the project's headers, on its own: their macros
# (GetClassName, GetCurrentTime, GetObject, __cpuid...) would rename what the
# later files of its batch declare. spdlog's logger, sinks and details bring
# them in on Windows; its common.h (levels, fmt) does not.
set(TARNIX_WINDOWS_HEADERS
  "^#include <(windows|winsock2|ws2tcpip|iphlpapi|cpuid|intrin|d3d[0-9a-z_]*|dxgi[0-9]*|dxva[0-9a-z_]*)\\.h>|^#include <spdlog/(spdlog|logger|async|pattern_formatter|sinks/|details/)")

# Sets out to ON when file includes the Windows headers, directly or through
# the project's own headers; remembered per file for the whole configure run.
function(tarnix_reaches_windows file out)
  string(MAKE_C_IDENTIFIER "${file}" key)
  get_property(known GLOBAL PROPERTY TARNIX_WINDOWS_${key} SET)
  if(known)
    get_property(result GLOBAL PROPERTY TARNIX_WINDOWS_${key})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  # Marked first, so that headers including each other end the walk.
  set_property(GLOBAL PROPERTY TARNIX_WINDOWS_${key} OFF)
  set(result OFF)
  file(STRINGS ${file} direct LIMIT_COUNT 1 REGEX "${TARNIX_WINDOWS_HEADERS}")
  if(direct)
    set(result ON)
  else()
    file(STRINGS ${file} includes REGEX "^#include \"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${header})
        tarnix_reaches_windows(${PROJECT_SOURCE_DIR}/${header} nested)
        if(nested)
          set(result ON)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY TARNIX_WINDOWS_${key} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The precompiled Windows headers of the libraries' Windows-reaching sources,
# made once with the libraries' options (see tarnix_windows_batches). The
# definitions some libraries add (spdlog's) are not ones the Windows headers
# read, so the header serves them all.
if(WIN32)
  file(WRITE ${CMAKE_BINARY_DIR}/tarnix_windows_pch.cpp "")
  add_library(tarnix_windows_pch STATIC ${CMAKE_BINARY_DIR}/tarnix_windows_pch.cpp)
  target_link_libraries(tarnix_windows_pch PRIVATE tarnix_options)
  target_precompile_headers(tarnix_windows_pch PRIVATE [["base/system/windows_headers_win32.h"]])
endif()

# The standard headers the libraries' sources include most, parsed once per
# build: a precompiled header made with the libraries' common options (a
# static library's, -fPIC among them) serves every folder library (the test
# files' header carries them too, after GoogleTest). The kernel units (their
# instruction sets), the test helpers (-O0) and the Windows batches (their
# own header) do without it. Included before a file's own includes, they
# change no file's meaning: none of them reads a macro our files define (GCC
# may still order what it emits, or choose what to inline, a little
# otherwise, as any change of a file's includes can make it do).
set(TARNIX_STANDARD_HEADERS <algorithm> <atomic> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <limits> <memory> <mutex> <new> <string> <type_traits> <typeinfo> <utility> <vector>)
file(WRITE ${CMAKE_BINARY_DIR}/tarnix_library_pch.cpp "")
add_library(tarnix_library_pch STATIC ${CMAKE_BINARY_DIR}/tarnix_library_pch.cpp)
target_link_libraries(tarnix_library_pch PRIVATE tarnix_options)
target_precompile_headers(tarnix_library_pch PRIVATE ${TARNIX_STANDARD_HEADERS})

# tarnix_windows_batches(var target [DEPS libs...] [OPTIONS opts...]):
# takes the library sources of the list var that reach the Windows headers out of the
# list and builds them apart, as the object library <target>_windows whose
# objects join target. Compiled alone (see above), each of them would parse
# the Windows headers, and mostly Direct3D's and spdlog's too, on its own;
# batched with a precompiled header of the Windows headers
# (base/system/windows_headers_win32.h), every file of a batch sees them from
# its first line and the batch parses them once. That header drops the
# Windows macros that rename names our headers declare, so a name means in a
# batch what it means in the file compiled alone. A library with a single
# such file keeps it alone: a header of its own would cost more than it
# saves. A file that cannot share such a batch stays alone in target.
function(tarnix_windows_batches tarnix_sources_var target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;OPTIONS" ${ARGN})
  set(windows)
  foreach(f ${${tarnix_sources_var}})
    if(f MATCHES "\\.cpp$")
      tarnix_reaches_windows(${f} platform)
      # GCC's <cpuid.h> and the Windows <intrin.h> define __cpuid each in
      # their own way: a file of the one stays out of the other's batches.
      file(STRINGS ${f} cpuid LIMIT_COUNT 1 REGEX "^#include <cpuid\\.h>")
      if(platform AND NOT cpuid)
        list(APPEND windows ${f})
      endif()
    endif()
  endforeach()
  list(LENGTH windows count)
  if(count LESS 2)
    return()
  endif()
  set(rest ${${tarnix_sources_var}})
  list(REMOVE_ITEM rest ${windows})
  add_library(${target}_windows OBJECT ${windows})
  target_link_libraries(${target}_windows PRIVATE tarnix_options ${ARG_DEPS})
  if(ARG_OPTIONS)
    # Options of its own (the helpers' -O0) want a header made with them.
    target_compile_options(${target}_windows PRIVATE ${ARG_OPTIONS})
    target_precompile_headers(${target}_windows PRIVATE [["base/system/windows_headers_win32.h"]])
  else()
    target_precompile_headers(${target}_windows REUSE_FROM tarnix_windows_pch)
  endif()
  list(APPEND rest $<TARGET_OBJECTS:${target}_windows>)
  set(${tarnix_sources_var} ${rest} PARENT_SCOPE)
endfunction()

# What a folder adds to its library later (definitions, libraries and their
# headers) reaches the sources batched apart too.
function(tarnix_windows_part_follows target)
  if(TARGET ${target}_windows)
    foreach(property COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_OPTIONS)
      set_property(TARGET ${target}_windows APPEND PROPERTY ${property}
        $<TARGET_PROPERTY:${target},${property}>)
    endforeach()
  endif()
endfunction()

function(tarnix_unity_exclusions target)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(f ${sources})
    if(f MATCHES "\\.cpp$")
      tarnix_reaches_windows(${f} platform)
      if(platform)
        set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# tarnix_foreign_stand_in(target): a test's stand-in for a C library that the
# product loads at run time (a driver, DNS-SD). The real libraries are built
# without sanitizers and called through the product's own restatement of
# their interface, so a stand-in is built without clang's check that a
# function is called through its own type: it would compare the stand-in's
# restatement with the product's, which the real library never meets.
function(tarnix_foreign_stand_in target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize=function>)
  endif()
endfunction()

# tarnix_library(name [DEPS libs...]): the folder's static library.
function(tarnix_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  tarnix_folder_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  if(NOT srcs)
    # A folder of headers only (templates) builds as an interface library.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tarnix_options ${ARG_DEPS})
    return()
  endif()
  tarnix_folder_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  tarnix_windows_batches(srcs ${name} DEPS ${ARG_DEPS})
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC tarnix_options ${ARG_DEPS})
  target_precompile_headers(${name} REUSE_FROM tarnix_library_pch)
  tarnix_unity_exclusions(${name})
  tarnix_windows_part_follows(${name})
endfunction()

# tarnix_testing(name [DEPS libs...]): the fakes and helpers that several
# test files share, kept in the folder's testing/ as the library
# <name>_testing, which tarnix_tests links (call this first). Other folders'
# tests that use them list it in their DEPS. Headers alone make an interface
# library.
function(tarnix_testing name)
  if(NOT TARNIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
  # The helpers' own tests run with the area's tests.
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  if(NOT srcs)
    add_library(${name}_testing INTERFACE)
    target_link_libraries(${name}_testing INTERFACE ${name} ${ARG_DEPS} GTest::gmock)
    return()
  endif()
  tarnix_windows_batches(srcs ${name}_testing DEPS ${name} ${ARG_DEPS} GTest::gmock OPTIONS -O0)
  add_library(${name}_testing STATIC ${srcs})
  target_link_libraries(${name}_testing PUBLIC ${name} ${ARG_DEPS} GTest::gmock)
  target_compile_options(${name}_testing PRIVATE -O0)
  tarnix_unity_exclusions(${name}_testing)
  tarnix_windows_part_follows(${name}_testing)
endfunction()

# Test files are built unoptimised: optimising (and instrumenting) the
# expanded GoogleTest macros is most of what they cost to compile, and the
# code under test keeps its build's optimisation in the folder's library.
# The clang builds (the sanitizers') leave out their line tables too: a
# failed check prints its own file and line, and a sanitizer report still
# names the file and line of the library code it stopped in. The Windows
# build keeps them (Wine's DbgHelp names the frames of stack traces).
set(TARNIX_TEST_FILE_OPTIONS -O0)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND TARNIX_TEST_FILE_OPTIONS -g0)
endif()

# Every test file starts by parsing GoogleTest and GoogleMock, which costs more
# than compiling most test files' own code: one precompiled header, made once
# per build with the test files' options, serves every test binary.
if(TARNIX_BUILD_TESTS)
  # An executable, so that the header is made with the test binaries' own
  # code-model options (a library's -fPIC would make GCC refuse it for them).
  file(WRITE ${CMAKE_BINARY_DIR}/tarnix_test_pch.cpp "int main() { return 0; }\n")
  add_executable(tarnix_test_pch ${CMAKE_BINARY_DIR}/tarnix_test_pch.cpp)
  target_link_libraries(tarnix_test_pch PRIVATE tarnix_options GTest::gmock)
  target_compile_options(tarnix_test_pch PRIVATE ${TARNIX_TEST_FILE_OPTIONS})
  target_precompile_headers(tarnix_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${TARNIX_STANDARD_HEADERS})
  # The Windows build's test files that reach the Windows headers would each
  # parse them on their own, outside the unity batches (see above). They are
  # built apart from the other test files of their program, with a header
  # that has the Windows headers too, so that every file of a batch sees
  # them from its first line and the files are batched together. That
  # header drops the Windows macros that rename names our headers declare
  # (GetClassName, GetCurrentTime, GetFreeSpace), so that a name means in a
  # batch what it means in the file compiled alone and in the libraries.
  if(WIN32)
    add_executable(tarnix_test_windows_pch ${CMAKE_BINARY_DIR}/tarnix_test_pch.cpp)
    target_link_libraries(tarnix_test_windows_pch PRIVATE tarnix_options GTest::gmock)
    target_compile_options(tarnix_test_windows_pch PRIVATE -O0)
    target_precompile_headers(tarnix_test_windows_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>
      ${TARNIX_STANDARD_HEADERS} [["base/system/windows_headers_win32.h"]])
  endif()
endif()

# tarnix_tests(name [DEPS libs...]): every *_test.cpp of the folder in one
# GoogleTest binary <name>_tests, registered with CTest. Tests of the cross
# build run under Wine and carry the label "wine".
function(tarnix_tests name)
  if(NOT TARNIX_BUILD_TESTS)
    return()
  endif()
  # SHARED_STATE: the program's tests use state outside the process that
  # its shards would share (the settings store, Wine's service manager), so
  # its shards run one at a time. LOCKS: names of such state shared with
  # other programs' tests (fixed ports); a shard holds them while it runs.
  # COST: about the seconds one of its quick shards takes under the
  # sanitizers. CTest starts the costliest tests first; a fresh build has no
  # times of earlier runs, and a long shard started last would run alone
  # while the other processors wait.
  cmake_parse_arguments(ARG "SHARED_STATE" "COST" "DEPS;LOCKS" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  tarnix_drop_nested_libraries(found ${CMAKE_CURRENT_SOURCE_DIR})
  set(tests)
  foreach(f ${found})
    # *_win32_test.cpp / *_posix_test.cpp run only in their own build.
    get_filename_component(stem ${f} NAME_WE)
    if(NOT stem MATCHES "${TARNIX_OTHER_SUFFIX}_test$")
      list(APPEND tests ${f})
    endif()
  endforeach()
  if(NOT tests)
    return()
  endif()
  # The files that reach the Windows headers, batched apart (see
  # tarnix_test_windows_pch).
  set(windows_tests)
  if(WIN32)
    foreach(f ${tests})
      tarnix_reaches_windows(${f} platform)
      if(platform)
        list(APPEND windows_tests ${f})
      endif()
    endforeach()
    list(REMOVE_ITEM tests ${windows_tests})
  endif()
  set(parts ${name}_tests)
  set(objects)
  if(windows_tests)
    add_library(${name}_tests_windows OBJECT ${windows_tests})
    target_precompile_headers(${name}_tests_windows REUSE_FROM tarnix_test_windows_pch)
    list(APPEND parts ${name}_tests_windows)
    set(objects $<TARGET_OBJECTS:${name}_tests_windows>)
  endif()
  add_executable(${name}_tests ${tests} ${objects})
  target_precompile_headers(${name}_tests REUSE_FROM tarnix_test_pch)
  target_link_libraries(${name}_tests PRIVATE GTest::gmock_main)
  tarnix_unity_exclusions(${name}_tests)
  # Independent test vectors: every testdata/*_vectors.py of the folder is run
  # by python3 at build time and writes ${TARNIX_TEST_DATA_DIR}/<stem>.txt,
  # which the tests read (the Windows tests too, through Wine's Z: drive).
  set(data_dir ${CMAKE_BINARY_DIR}/testdata)
  foreach(part ${parts})
    target_link_libraries(${part} PRIVATE ${name} ${ARG_DEPS} GTest::gmock)
    if(TARGET ${name}_testing)
      target_link_libraries(${part} PRIVATE ${name}_testing)
    endif()
    target_compile_options(${part} PRIVATE ${TARNIX_TEST_FILE_OPTIONS})
    target_compile_definitions(${part} PRIVATE TARNIX_TEST_DATA_DIR="${data_dir}"
      TARNIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNIX_PYTHON="${TARNIX_PYTHON}")
  endforeach()
  # What a folder adds to its test program later (definitions, libraries
  # and their headers) reaches the files batched apart too.
  if(windows_tests)
    foreach(property COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_OPTIONS)
      set_property(TARGET ${name}_tests_windows APPEND PROPERTY ${property} $<TARGET_PROPERTY:${name}_tests,${property}>)
    endforeach()
  endif()
  file(GLOB generators CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/*_vectors.py)
  # A generator may import other folders' generators or the independent
  # models in tests/oracles/, so every one of them is rerun when any of those
  # changes.
  file(GLOB oracles CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/oracles/*.py
    ${PROJECT_SOURCE_DIR}/*/testdata/*.py ${PROJECT_SOURCE_DIR}/*/*/testdata/*.py)
  set(outputs)
  foreach(script ${generators})
    get_filename_component(stem ${script} NAME_WE)
    set(out ${data_dir}/${stem}.txt)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${data_dir}
      COMMAND ${TARNIX_PYTHON} ${script} ${out}
      DEPENDS ${generators} ${oracles}
      COMMENT "Test vectors ${stem}")
    list(APPEND outputs ${out})
  endforeach()
  if(outputs)
    add_custom_target(${name}_test_vectors DEPENDS ${outputs})
    add_dependencies(${name}_tests ${name}_test_vectors)
  endif()
  set(labels ${name})
  if(WIN32)
    list(APPEND labels wine)
  endif()
  # The Linux registry stand-in and the client data folder (log and setting
  # files) write into the build folder, never the home folder.
  set(environment TARNIX_SOURCE_DIR=${PROJECT_SOURCE_DIR} TARNIX_BINARY_DIR=${CMAKE_BINARY_DIR}
    TARNIX_REGISTRY_DIR=${CMAKE_BINARY_DIR}/test-registry TARNIX_DATA_ROOT=${CMAKE_BINARY_DIR}/test-data)
  if(TARNIX_TEST_FEW_STREAMS)
    list(APPEND environment TARNIX_TEST_FEW_STREAMS=1)
  endif()
  # Long stress tests (a suite or test whose name holds "Stress") carry the
  # label "stress" too, and tests that take many seconds by design (a test
  # name starting "Slow_") the label "slow", so that a quick run can leave
  # them out (-LE "stress|slow"). Each kind runs as GoogleTest shards, a few
  # processes per binary rather than one per test: starting a sanitized
  # binary or a Wine process costs more than most tests take. To run one
  # test, run the binary with --gtest_filter.
  set(skip ${TARNIX_TEST_SKIP})
  foreach(kind plain stress slow)
    set(kind_labels ${labels})
    set(shards 1)
    if(kind STREQUAL "stress")
      list(APPEND kind_labels stress)
      set(filter "*Stress*")
      if(skip)
        string(APPEND filter "-${skip}")
      endif()
    elseif(kind STREQUAL "slow")
      list(APPEND kind_labels slow)
      set(filter "*.Slow_*-*Stress*")
    else()
      set(filter "-*Stress*:*.Slow_*")
      set(shards ${TARNIX_TEST_SHARDS})
    endif()
    if(skip AND NOT kind STREQUAL "stress")
      string(APPEND filter ":${skip}")
    endif()
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      set(test ${name}_tests:${kind})
      if(shards GREATER 1)
        string(APPEND test ":${index}")
      endif()
      add_test(NAME ${test} COMMAND ${name}_tests --gtest_filter=${filter})
      set_tests_properties(${test} PROPERTIES LABELS "${kind_labels}" TIMEOUT 900
        ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
      set(locks ${ARG_LOCKS})
      if(ARG_SHARED_STATE)
        list(APPEND locks ${name}_tests)
      endif()
      if(locks)
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${locks}")
      endif()
      if(ARG_COST AND kind STREQUAL "plain")
        set_tests_properties(${test} PROPERTIES COST ${ARG_COST})
      endif()
    endforeach()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/TarnixKernels.cmake)
