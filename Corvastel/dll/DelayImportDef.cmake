# Writes the module-definition file of a delay-import library: every
# function that the platform's import library of the same DLL names.
#   NM       the toolchain's nm
#   IMPLIB   the import library (lib<name>.a)
#   DLL      the DLL's file name
#   DEF      the file to write
#   UNDERSCORE  ON where C names carry a leading underscore (32-bit x86)
execute_process(COMMAND ${NM} -g ${IMPLIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${IMPLIB}")
endif()
string(REGEX MATCHALL "[ \t]I __imp_[^\r\n]+" entries "${symbols}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[ \t]I __imp_" "" name "${entry}")
  # Exactly one underscore, the C decoration: CMake's REGEX REPLACE with "^_"
  # would take every leading one, and turn comctl32's _TrackMouseEvent into
  # a TrackMouseEvent of comctl32, which then stood in for user32's.
  if(UNDERSCORE AND name MATCHES "^_")
    string(SUBSTRING "${name}" 1 -1 name)
  endif()
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no functions found in ${IMPLIB}")
endif()
list(JOIN names "\n" body)
file(WRITE ${DEF} "LIBRARY ${DLL}\nEXPORTS\n${body}\n")
