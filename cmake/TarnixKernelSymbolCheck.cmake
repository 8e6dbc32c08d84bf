# Fails when the two builds of a kernel unit define a weak or COMDAT symbol
# (nm types W, V, u) under the same name: the linker would keep one copy for
# both builds. Run by tarnix_kernel_unit's test:
#   cmake -DNM=nm -DUNIT=name -DBUILD2_OBJECTS=a.o|b.o -DBUILD3_OBJECTS=c.o|d.o -P <this file>

foreach(var NM UNIT BUILD2_OBJECTS BUILD3_OBJECTS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "kernel symbol check: ${var} not given")
  endif()
endforeach()

# Demangled names hold characters that CMake lists treat specially; they are
# swapped for placeholders while the names sit in lists.
function(_tarnix_weak_symbols out objects)
  string(REPLACE "|" ";" files "${objects}")
  set(names)
  foreach(file IN LISTS files)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR
        "kernel symbol check: ${file} is missing (build the unit's library first)")
    endif()
    execute_process(COMMAND "${NM}" -C "${file}" OUTPUT_VARIABLE text ERROR_VARIABLE error
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "kernel symbol check: ${NM} -C ${file} failed: ${error}")
    endif()
    string(REPLACE "\\" "<bs>" text "${text}")
    string(REPLACE ";" "<sc>" text "${text}")
    string(REPLACE "[" "<lb>" text "${text}")
    string(REPLACE "]" "<rb>" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
      # DW.ref.* are the compiler's hidden references to the exception
      # personality routine: the same routine for every unit and build, so
      # sharing one copy is harmless. So is the type information of a
      # function type (clang's check of indirect calls emits it for each
      # function it instruments): it describes the type, it holds no code.
      if(line MATCHES "^[0-9a-fA-F]+ [WVu] (.+)$")
        set(name "${CMAKE_MATCH_1}")
        if(NOT name MATCHES "^DW\\.ref\\." AND NOT name MATCHES "^typeinfo (name )?for .*\\)$")
          list(APPEND names "${name}")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

_tarnix_weak_symbols(weak2 "${BUILD2_OBJECTS}")
_tarnix_weak_symbols(weak3 "${BUILD3_OBJECTS}")
set(shared)
foreach(name IN LISTS weak2)
  list(FIND weak3 "${name}" at)
  if(at GREATER -1)
    list(APPEND shared "${name}")
  endif()
endforeach()

list(LENGTH weak2 count2)
list(LENGTH weak3 count3)
if(shared)
  set(report "")
  foreach(name IN LISTS shared)
    string(APPEND report "\n  ${name}")
  endforeach()
  string(REPLACE "<lb>" "[" report "${report}")
  string(REPLACE "<rb>" "]" report "${report}")
  string(REPLACE "<sc>" ";" report "${report}")
  string(REPLACE "<bs>" "\\" report "${report}")
  message(FATAL_ERROR "kernel unit ${UNIT}: symbols with vague linkage shared by both builds "
    "(the linker keeps one copy for both; put them in the per-build namespace):${report}")
endif()
message(STATUS "kernel unit ${UNIT}: no vague-linkage symbol shared by the builds "
  "(${count2} weak in build 2, ${count3} in build 3)")
