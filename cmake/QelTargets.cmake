# Helpers that turn a folder into a library target and a tests folder into test executables.
include(GoogleTest)

# Runs a command under an X server of its own; use it as the COMMAND prefix of tests that
# need a display (many can run at once).
set(QEL_WITH_XVFB "${PROJECT_SOURCE_DIR}/tools/with-xvfb.sh" CACHE INTERNAL "")

# qel_module(<target> DIRS <dir>... [SOURCES <file>...] [DEPS <target>...] [PRIVATE_DEPS <target>...] [OBJECT])
# Every .c/.cpp in the given folders (relative to the current source dir) becomes part of
# <target>, or only the SOURCES when given; a folder with no sources yet gives an interface
# target, so dependents link.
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
    target_include_directories(${name} PUBLIC ${includes} ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${includes} ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_PRIVATE_DEPS})
  endif()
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
    target_link_libraries(${exe} PRIVATE ${A_LIBS} qel_test_kit GTest::gtest GTest::gmock Threads::Threads)
    target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}")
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
