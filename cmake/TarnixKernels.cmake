# Kernel units: the SIMD sources of one unit are compiled twice, build 2 for
# AVX/AVX2 and build 3 for SSE2 to SSE4.2, each in its own namespace, and both
# builds go into the unit's library; the dispatch picks one at run time.
#
# tarnix_kernel_unit(<library> <unit> SOURCES files...
#                    [BUILD2_OPTIONS flags...] [BUILD3_OPTIONS flags...]
#                    [DEPS libs...])
#
# Each build is an OBJECT library <library>_<unit>_build2 / _build3 compiled
# with TARNIX_KERNEL_BUILD=2|3 and KERNEL_NS=build2|build3: a kernel source
# puts everything it defines in namespace <unit's namespace>::KERNEL_NS or in
# an anonymous namespace. Build 2 gets -mavx2 (which brings AVX), -mlzcnt,
# -mbmi and -mbmi2 (leading-zero counts and flag-free shifts, which every
# AVX2 processor has and the dispatch checks for) plus BUILD2_OPTIONS (-mfma
# for a unit whose kernels want it); build 3 gets
# -msse4.2 (which brings SSE2 to SSE4.1) and nothing newer.
#
# Anything with vague linkage (a non-template inline function, an inline
# variable, a template instantiation) that is not namespaced per build would
# exist in both builds under one name, and the linker would keep one copy for
# both: the AVX copy could then run on a processor without AVX. On Linux a
# CTest test <library>_<unit>_kernel_symbols lists the weak and COMDAT symbols
# of both builds' objects with nm and fails on any name the two share.

set(TARNIX_KERNEL_SYMBOL_CHECK ${CMAKE_CURRENT_LIST_DIR}/TarnixKernelSymbolCheck.cmake)

# Options for both builds of every unit on top of the build's own (a preset
# may set them). The sanitizer test build turns off the undefined-behaviour
# sanitizer's pointer-overflow check there: the kernels step row pointers by
# strides on every row and block, and that check alone adds about half again
# to the units' compile time (twice it for the converter's) and slows every
# decoder test, while an address that wraps around the address space does
# harm only when it is used, and an access outside its buffer is what the
# address sanitizer reports. The fuzz build keeps the check.
set(TARNIX_KERNEL_EXTRA_OPTIONS "" CACHE STRING "compile options added to both builds of every kernel unit")

function(tarnix_kernel_unit library unit)
  cmake_parse_arguments(ARG "" "" "SOURCES;BUILD2_OPTIONS;BUILD3_OPTIONS;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "tarnix_kernel_unit(${library} ${unit}): no SOURCES")
  endif()
  if(NOT TARGET ${library})
    message(FATAL_ERROR "tarnix_kernel_unit(${library} ${unit}): no library ${library}")
  endif()
  string(TOLOWER "${library}_${unit}" stem)
  string(MAKE_C_IDENTIFIER "${stem}" stem)
  set(flags2 -mavx2 -mlzcnt -mbmi -mbmi2 ${ARG_BUILD2_OPTIONS})
  set(flags3 -msse4.2 ${ARG_BUILD3_OPTIONS})
  set(objects)
  foreach(build 2 3)
    set(target ${stem}_build${build})
    add_library(${target} OBJECT ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE tarnix_options ${ARG_DEPS})
    target_compile_definitions(${target} PRIVATE
      TARNIX_KERNEL_BUILD=${build} KERNEL_NS=build${build})
    target_compile_options(${target} PRIVATE ${flags${build}} ${TARNIX_KERNEL_EXTRA_OPTIONS})
    target_sources(${library} PRIVATE $<TARGET_OBJECTS:${target}>)
    list(APPEND objects "-DBUILD${build}_OBJECTS=$<JOIN:$<TARGET_OBJECTS:${target}>,|>")
  endforeach()

  if(TARNIX_BUILD_TESTS AND NOT WIN32)
    add_test(NAME ${stem}_kernel_symbols
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DUNIT=${unit} ${objects}
        -P ${TARNIX_KERNEL_SYMBOL_CHECK})
    set_tests_properties(${stem}_kernel_symbols PROPERTIES LABELS "${library};kernels")
  endif()
endfunction()
