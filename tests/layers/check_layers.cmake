# Every include of the library's sources points down its layers, so that a
# layer can be read, tested and changed without the ones above it:
#   api > las > points > index > codecs > entropy > stream > the shared
#   files at the top of src (types, version, formatted text).
set(layers api las points index codecs entropy stream)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(violations)
foreach(source IN LISTS sources)
  if(source MATCHES "^([a-z]+)/")
    set(from "${CMAKE_MATCH_1}")
  else()
    set(from "")  # a shared file at the top of src
  endif()
  list(FIND layers "${from}" from_rank)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*$" "\\1" to "${line}")
    list(FIND layers "${to}" to_rank)
    if(to_rank LESS 0 OR to STREQUAL from)
      continue()
    endif()
    if(from_rank LESS 0 OR to_rank LESS from_rank)
      string(REGEX REPLACE "^#include \"(.*)\".*$" "\\1" target "${line}")
      list(APPEND violations "src/${source} includes ${target}")
    endif()
  endforeach()
endforeach()
if(violations)
  string(REPLACE ";" "\n  " listed "${violations}")
  string(REPLACE ";" " > " order "${layers}")
  message(FATAL_ERROR "includes that point up the layers (${order}):\n  ${listed}")
endif()
