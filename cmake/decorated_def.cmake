# cmake -DIN=linker.def -DOUT=decorated.def -P decorated_def.cmake
# The linker's --output-def of a DLL linked with --kill-at names each export
# "POS_Open = POS_Open@24"; an import library made from the decorated names
# with dlltool --kill-at resolves callers' POS_Open@24 to the plain export.
file(STRINGS ${IN} lines)
set(out "EXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*@[0-9]+)")
    string(APPEND out "    ${CMAKE_MATCH_2}\n")
  elseif(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_@]*)")
    string(APPEND out "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(WRITE ${OUT} "${out}")
