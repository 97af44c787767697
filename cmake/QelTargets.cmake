# Helpers that turn a folder into a library target and a tests folder into test executables.
include(GoogleTest)

# Runs a command under an X server of its own; use it as the COMMAND prefix of tests that
# need a display (many can run at once).
set(QEL_WITH_XVFB "${PROJECT_SOURCE_DIR}/tools/with-xvfb.sh" CACHE INTERNAL "")

# The layers (cmake/QelLayers.cmake) and the folders the code of each may include from.
# Each layer gets an include root in the build tree, a folder of links to exactly those source
# folders, and a target sees only its own layer's root; so `#include "library/…"` in a type file
# finds no file and fails to compile. Tests and benchmarks see every layer (and tests/).
include("${CMAKE_CURRENT_LIST_DIR}/QelLayers.cmake")
set(QEL_LAYERS ${QEL_SYSTEM_LAYERS} tests)
set(QEL_LAYER_SEES_tests tests composition node library runtime type support platform)
foreach(layer ${QEL_LAYERS})
  set(root "${PROJECT_BINARY_DIR}/include/${layer}")
  file(MAKE_DIRECTORY "${root}")
  foreach(folder ${QEL_LAYER_SEES_${layer}})
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endforeach()
  set(QEL_INCLUDE_ROOT_${layer} "${root}")
endforeach()

# qel_layer_of(<variable> [<folder>]): the layer of a source folder (default: the current one),
# its first path component; tests/ and benchmarks/ count as tests.
function(qel_layer_of variable)
  set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARGC GREATER 1)
    set(folder "${ARGV1}")
  endif()
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${folder}")
  string(REGEX REPLACE "/.*" "" layer "${rel}")
  if(layer STREQUAL "benchmarks")
    set(layer tests)
  endif()
  if(NOT layer IN_LIST QEL_LAYERS)
    message(FATAL_ERROR "${folder} belongs to no layer (${QEL_LAYERS})")
  endif()
  set(${variable} ${layer} PARENT_SCOPE)
endfunction()

# qel_layer_target(<target>): gives a target made outside qel_module its folder's include root
# and has its links checked against the layers.
function(qel_layer_target name)
  qel_layer_of(layer)
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE "${QEL_INCLUDE_ROOT_${layer}}")
  elseif(kind MATCHES "LIBRARY")
    target_include_directories(${name} PUBLIC "${QEL_INCLUDE_ROOT_${layer}}")
  else()
    target_include_directories(${name} PRIVATE "${QEL_INCLUDE_ROOT_${layer}}")
  endif()
  set_target_properties(${name} PROPERTIES QEL_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY QEL_LAYERED_TARGETS ${name})
endfunction()

# qel_check_layers(): fails the configuration when a target links one of a layer above its own
# (call it once, after every folder is added).
function(qel_check_layers)
  get_property(targets GLOBAL PROPERTY QEL_LAYERED_TARGETS)
  foreach(name ${targets})
    get_target_property(layer ${name} QEL_LAYER)
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${name} ${property})
      if(items)
        list(APPEND links ${items})
      endif()
    endforeach()
    foreach(item ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET "${item}")
        continue()
      endif()
      get_target_property(other "${item}" QEL_LAYER)
      if(other AND NOT other IN_LIST QEL_LAYER_SEES_${layer})
        message(FATAL_ERROR "${name} (${layer}/) links ${item} (${other}/): a layer uses only the layers below it")
      endif()
    endforeach()
  endforeach()
endfunction()

# qel_module(<target> DIRS <dir>... [SOURCES <file>...] [DEPS <target>...] [PRIVATE_DEPS <target>...] [OBJECT])
# Every .c/.cpp in the given folders (relative to the current source dir) becomes part of
# <target>, or only the SOURCES when given; a folder with no sources yet gives an interface
# target, so dependents link. The target sees its layer's include root and its own folders (for
# their headers by bare name), and passes both on to what links it.
function(qel_module name)
  cmake_parse_arguments(A "OBJECT" "" "DIRS;SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS .)
  endif()
  set(sources "")
  set(includes "")
  foreach(dir ${A_DIRS})
    if(NOT A_SOURCES)
      file(GLOB found CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c")
      list(APPEND sources ${found})
    endif()
    list(APPEND includes "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endforeach()
  foreach(source ${A_SOURCES})
    list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
  endforeach()
  if(sources)
    if(A_OBJECT)
      add_library(${name} OBJECT ${sources})
    else()
      add_library(${name} STATIC ${sources})
    endif()
    target_include_directories(${name} PUBLIC ${includes})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${includes})
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_PRIVATE_DEPS})
  endif()
  qel_layer_target(${name})
endfunction()

# qel_tests(LIBS <target>... [LABELS <label>...] [XVFB])
# Every .cpp in the current folder is one GoogleTest executable, test_<folder>_<file>, run by
# the test kit's main (tests/support/kit), which checks the heap's live values after each test.
# Every test is labelled "sanitize": tools/run-tests.sh runs all of them again under
# AddressSanitizer+UBSan and under ThreadSanitizer, so none can be left out by forgetting.
# XVFB runs each test under an X server of its own (tools/with-xvfb.sh).
function(qel_tests)
  cmake_parse_arguments(A "XVFB" "" "LIBS;LABELS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(found ${A_SOURCES})
  else()
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "[/.]" "_" prefix "${rel}")
  foreach(src ${found})
    get_filename_component(stem "${src}" NAME_WE)
    set(exe "test_${prefix}_${stem}")
    add_executable(${exe} ${src})
    # The C++ library comes before GoogleTest: clang emits standard-library instantiations into
    # our archives, and GoogleTest's references to them would otherwise pull runtime members
    # into tests that link a fake runtime instead.
    target_link_libraries(${exe} PRIVATE ${A_LIBS} qel_test_kit stdc++ GTest::gtest GTest::gmock Threads::Threads)
    target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${QEL_INCLUDE_ROOT_tests}")
    if(A_XVFB)
      set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR "${QEL_WITH_XVFB}")
    endif()
    set(labels ${A_LABELS} sanitize)
    list(REMOVE_DUPLICATES labels)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300 LABELS "${labels}")
    set_property(GLOBAL APPEND PROPERTY QEL_SANITIZER_TESTS ${exe})
  endforeach()
endfunction()

# One target that builds every test executable (and what they start), for the sanitizer builds.
function(qel_finish_sanitizer_target)
  get_property(tests GLOBAL PROPERTY QEL_SANITIZER_TESTS)
  add_custom_target(qel_sanitizer_tests)
  if(tests)
    add_dependencies(qel_sanitizer_tests ${tests})
  endif()
endfunction()

# Adds every subfolder that has a CMakeLists.txt.
function(qel_add_subfolders)
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
