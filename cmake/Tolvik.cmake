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
if(TOLVIK_SANITIZE)
  target_compile_options(tolvik_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tolvik_options INTERFACE -fsanitize=address,undefined)
endif()
find_package(Threads REQUIRED)
target_link_libraries(tolvik_options INTERFACE Threads::Threads)

# tolvik_library(<name> [DEPS <libs>...]): a static library of every .cpp in
# src/<name>/ (including subfolders), linked as tolvik_<name>.
function(tolvik_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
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
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/support/*.cpp)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    set(target ${subsystem}_${stem})
    add_executable(${target} ${test} ${support})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE tolvik_${subsystem} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
