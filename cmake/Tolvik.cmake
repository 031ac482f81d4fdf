# Project-wide compile settings and the helpers that define libraries, tests
# and benchmarks, so every subsystem is built the same way.

add_library(tolvik_options INTERFACE)
target_compile_options(tolvik_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
if(TOLVIK_WERROR)
  target_compile_options(tolvik_options INTERFACE -Werror)
endif()
if(TOLVIK_CHECKS)
  target_compile_definitions(tolvik_options INTERFACE TOLVIK_CHECKS=1)
endif()
if(TOLVIK_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz targets add the driver.
  target_compile_options(tolvik_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tolvik_options INTERFACE -fsanitize=address,undefined)
elseif(TOLVIK_SANITIZE)
  target_compile_options(tolvik_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tolvik_options INTERFACE -fsanitize=address,undefined)
endif()
find_package(Threads REQUIRED)
target_link_libraries(tolvik_options INTERFACE Threads::Threads)

# tolvik_library(<name> [DIR <dir>] [FLAT] [DEPS <libs>...]): a static library
# of every .cpp in src/<dir>/ (<dir> defaults to <name>; including subfolders
# unless FLAT), linked as tolvik_<name>.
function(tolvik_library name)
  cmake_parse_arguments(ARG "FLAT" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  if(ARG_FLAT)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  endif()
  if(srcs)
    add_library(tolvik_${name} STATIC ${srcs})
    target_include_directories(tolvik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tolvik_${name} PUBLIC tolvik_options ${ARG_DEPS})
  else() # a subsystem with headers only so far
    add_library(tolvik_${name} INTERFACE)
    target_include_directories(tolvik_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tolvik_${name} INTERFACE tolvik_options ${ARG_DEPS})
  endif()
endfunction()

# tolvik_tests(<subsystem>): one test executable per tests/<subsystem>/*_test.cpp,
# each linked with its subsystem's library, so a test can be built and run alone.
function(tolvik_tests subsystem)
  cmake_parse_arguments(ARG "" "DIR;PREFIX" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${subsystem})
  endif()
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX ${subsystem})
  endif()
  # Files a test makes (gtest's TempDir(), mkstemp under TMPDIR) stay in the
  # build tree: a test run leaves nothing in /tmp.
  set(scratch ${CMAKE_BINARY_DIR}/test-tmp)
  file(MAKE_DIRECTORY ${scratch})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
  if(NOT IS_DIRECTORY ${dir})
    return()
  endif()
  # A library in folders by concern keeps its tests in the same folders,
  # each folder's support files in a support/ of its own.
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER support INCLUDE REGEX "/support/[^/]+\\.cpp$")
  # The support files are compiled once, into <prefix>_test_support, rather
  # than once for every test executable.
  set(support_lib)
  if(support)
    set(support_lib ${ARG_PREFIX}_test_support)
    add_library(${support_lib} STATIC ${support})
    target_include_directories(${support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${support_lib} PUBLIC tolvik_${subsystem} ${ARG_DEPS} GTest::gtest GTest::gmock)
  endif()
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    set(target ${ARG_PREFIX}_${stem})
    add_executable(${target} ${test})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${support_lib} tolvik_${subsystem} ${ARG_DEPS} GTest::gtest GTest::gmock
                          tolvik_test_main)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 300
      ENVIRONMENT "TEST_TMPDIR=${scratch}/;TMPDIR=${scratch}")
  endforeach()
endfunction()
