# Reads every source and header of the system's layers and fails when one names a file of a layer
# above its own, or climbs out of its folder with "../". The compiler catches most of these
# through the per-layer include roots; this also catches a header that only higher layers
# compile, and a relative path, which the include roots cannot see.
#   cmake -DQEL_SOURCE_DIR=<source root> -P QelIncludesFollowTheLayers.cmake
cmake_minimum_required(VERSION 3.25)
include("${QEL_SOURCE_DIR}/cmake/QelLayers.cmake")
set(layers ${QEL_SYSTEM_LAYERS})

set(failures "")
foreach(layer ${layers})
  file(GLOB_RECURSE files "${QEL_SOURCE_DIR}/${layer}/*.h" "${QEL_SOURCE_DIR}/${layer}/*.hh"
       "${QEL_SOURCE_DIR}/${layer}/*.c" "${QEL_SOURCE_DIR}/${layer}/*.cpp" "${QEL_SOURCE_DIR}/${layer}/*.def")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" name "${line}")
      string(REGEX REPLACE "/.*" "" first "${name}")
      file(RELATIVE_PATH shown "${QEL_SOURCE_DIR}" "${file}")
      if(name MATCHES "(^|/)\\.\\./")
        list(APPEND failures "${shown}: ${name} climbs out of its folder")
      elseif(first IN_LIST layers AND NOT first IN_LIST QEL_LAYER_SEES_${layer})
        list(APPEND failures "${shown}: ${name} is in ${first}/, above ${layer}/")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "Includes against the layers:\n${text}")
endif()
