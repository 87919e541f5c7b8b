# Fails when a file under SOURCE_DIR (src/) or TOOLS_DIR (tools/varnel/) includes
# one of our headers from a floor above its own. The floors, lowest first:
#   src/    bottom   status.h, status.cpp and io/
#           middle   psd/, project/, system/: each may include the bottom and its
#                    own folder, never another middle folder
#           top      exports/: anything below
#   tools/  viewer/  info and preview as the library reads documents: src/ only
#           convert/ prepare and its decoders: the viewer and src/
#           demo/    samples and the contact sheet: convert, the viewer and src/
#           host/    the command line: anything
# The tool stands on the library; nothing in src/ includes the tool. Inside convert/
# the files keep an order of their own (convert_order below), each including only
# those before it.
# Run as: cmake -DSOURCE_DIR=<src> [-DTOOLS_DIR=<tools/varnel>] -P check_floors.cmake
if(NOT DEFINED SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR must name the src/ folder")
endif()
if(DEFINED TOOLS_DIR AND NOT IS_DIRECTORY "${TOOLS_DIR}")
  message(FATAL_ERROR "TOOLS_DIR, when given, must name the tools/varnel/ folder")
endif()

# The part a file lies in ("src/" or "tools/" and its path below that root): one
# of the floors above, or other for anything this check does not know.
function(floor_part file out)
  if(file MATCHES "^src/status\\.(h|cpp)$" OR file MATCHES "^src/io/")
    set(part bottom)
  elseif(file MATCHES "^src/(psd|project|system)/")
    set(part ${CMAKE_MATCH_1})
  elseif(file MATCHES "^src/exports/")
    set(part exports)
  elseif(file MATCHES "^tools/(viewer|convert|demo|host)/")
    set(part ${CMAKE_MATCH_1})
  else()
    set(part other)
  endif()
  set(${out} ${part} PARENT_SCOPE)
endfunction()

# Floors sharing a level (src/'s middle) may not include one another.
function(floor_level part out)
  set(levels bottom 0 psd 1 project 1 system 1 exports 2 viewer 3 convert 4 demo 5 host 6)
  list(FIND levels ${part} index)
  math(EXPR index "${index} + 1")
  list(GET levels ${index} level)
  set(${out} ${level} PARENT_SCOPE)
endfunction()

# convert/'s files by the stem of their names, lowest first: the PackBits decoder;
# the colour conversion through Little CMS;
# the composite reader with the document's bytes, header and fields; the layer
# records; the flattener; prepare; the preview through prepare's decoder; prepare's
# hints to info. A file of convert/ named in no place here is a fault.
set(convert_order packbits colour composite layer_records flatten prepare preview prepare_hints)
function(convert_rank file out)
  get_filename_component(stem "${file}" NAME_WE)
  list(FIND convert_order "${stem}" rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(roots src)
set(root_src "${SOURCE_DIR}")
if(DEFINED TOOLS_DIR)
  get_filename_component(TOOLS_DIR "${TOOLS_DIR}" ABSOLUTE)
  list(APPEND roots tools)
  set(root_tools "${TOOLS_DIR}")
endif()

set(files "")
foreach(root IN LISTS roots)
  file(GLOB_RECURSE found RELATIVE "${root_${root}}" "${root_${root}}/*.h" "${root_${root}}/*.cpp")
  list(SORT found)
  foreach(relative IN LISTS found)
    list(APPEND files "${root}/${relative}")
  endforeach()
endforeach()

set(faults "")
foreach(file IN LISTS files)
  floor_part("${file}" from)
  if(from STREQUAL "other")
    string(APPEND faults "\n  ${file}: lies on no floor (status, io, psd, project, system, exports; viewer, convert, demo, host)")
    continue()
  endif()
  floor_level(${from} fromLevel)
  if(from STREQUAL "convert")
    convert_rank("${file}" fromRank)
    if(fromRank LESS 0)
      string(REPLACE ";" ", " order "${convert_order}")
      string(APPEND faults "\n  ${file}: has no place in convert/'s order (${order})")
    endif()
  endif()
  string(FIND "${file}" "/" slash)
  string(SUBSTRING "${file}" 0 ${slash} root)
  math(EXPR slash "${slash} + 1")
  string(SUBSTRING "${file}" ${slash} -1 relative)
  get_filename_component(folder "${relative}" DIRECTORY)
  file(STRINGS "${root_${root}}/${relative}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    # Quoted includes resolve beside the file first, then from its own root, then
    # (for the tool) from src/. A src/ file that reaches a tool header is a fault.
    set(target "")
    if(folder AND EXISTS "${root_${root}}/${folder}/${included}")
      set(target "${root}/${folder}/${included}")
    elseif(EXISTS "${root_${root}}/${included}")
      set(target "${root}/${included}")
    elseif(root STREQUAL "tools" AND EXISTS "${SOURCE_DIR}/${included}")
      set(target "src/${included}")
    elseif(root STREQUAL "src" AND DEFINED TOOLS_DIR AND EXISTS "${TOOLS_DIR}/${included}")
      set(target "tools/${included}")
    endif()
    if(NOT target)
      continue()
    endif()
    get_filename_component(target "/${target}" ABSOLUTE)
    string(SUBSTRING "${target}" 1 -1 target)
    floor_part("${target}" to)
    if(to STREQUAL "other")
      continue()
    endif()
    floor_level(${to} toLevel)
    if(toLevel GREATER fromLevel)
      string(APPEND faults "\n  ${file}: includes ${target}, a floor above (${from} -> ${to})")
    elseif(toLevel EQUAL fromLevel AND NOT from STREQUAL to)
      string(APPEND faults "\n  ${file}: includes ${target}, another folder of its floor (${from} -> ${to})")
    elseif(from STREQUAL "convert" AND to STREQUAL "convert" AND fromRank GREATER_EQUAL 0)
      convert_rank("${target}" toRank)
      if(toRank GREATER fromRank)
        string(APPEND faults "\n  ${file}: includes ${target}, which comes after it in convert/'s order")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(faults)
  message(FATAL_ERROR "includes that point up or sideways:${faults}")
endif()
message(STATUS "${count} files, every include points down a floor")
