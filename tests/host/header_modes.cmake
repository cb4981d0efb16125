# Compiles the public header, through a host's source file, in every language version a game may
# use, with every warning an error: C99 and C11 with each C compiler, C++98, C++11 and C++17 with
# each C++ compiler (lists separated by '|'). Any diagnostic fails the check.
#
#   cmake -DC_COMPILERS=... -DCXX_COMPILERS=... -DINCLUDE=dir -DSOURCE=file.c -P header_modes.cmake
string(REPLACE "|" ";" C_COMPILERS "${C_COMPILERS}")
string(REPLACE "|" ";" CXX_COMPILERS "${CXX_COMPILERS}")
set(failures 0)
set(runs 0)
function(compile_in_mode compiler language standard)
  execute_process(
    COMMAND ${compiler} -x ${language} -std=${standard} -Wall -Wextra -pedantic -Werror -fsyntax-only
            -I ${INCLUDE} ${SOURCE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  math(EXPR count "${runs} + 1")
  set(runs ${count} PARENT_SCOPE)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message("FAIL ${compiler} -std=${standard}:\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  else()
    message("ok   ${compiler} -std=${standard}")
  endif()
endfunction()

foreach(compiler IN LISTS C_COMPILERS)
  foreach(standard c99 c11)
    compile_in_mode(${compiler} c ${standard})
  endforeach()
endforeach()
foreach(compiler IN LISTS CXX_COMPILERS)
  foreach(standard c++98 c++11 c++17)
    compile_in_mode(${compiler} c++ ${standard})
  endforeach()
endforeach()
if(runs EQUAL 0)
  message(FATAL_ERROR "no compiler to check the header with")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "the header failed in ${failures} of ${runs} modes")
endif()
