# Writes "<mangled>\t<demangled>\t<demangled without parameters>" for every
# function of the stack-trace tests' probe namespace defined in BINARY, as nm
# lists them and c++filt (and c++filt -p) demangles them.
execute_process(COMMAND ${NM} --defined-only ${BINARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${BINARY}")
endif()
string(REGEX MATCHALL "[^\n]* [Tt] _ZN17stack_trace_probe[^\n]*" lines "${symbols}")
set(text "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".* [Tt] " "" mangled "${line}")
  execute_process(COMMAND ${CXXFILT} ${mangled}
                  OUTPUT_VARIABLE demangled OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CXXFILT} -p ${mangled}
                  OUTPUT_VARIABLE bare OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(APPEND text "${mangled}\t${demangled}\t${bare}\n")
endforeach()
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(WRITE ${OUTPUT} "${text}")
