# Syntax colouring: the tree-sitter runtime from Debian (libtree-sitter-dev)
# and the grammars pinned in scripts/grammars.lock, fetched from the npm
# registry and compiled by scripts/build-grammars.sh into a cache outside the
# build tree (warm: seconds). It runs while configuring, for every build
# type, and again whenever the lockfile or the script changes. The grammars
# are third-party C compiled at -O2 without the project's warnings or
# sanitizers; only tolvik_workspace links them.
find_path(TREE_SITTER_INCLUDE_DIR tree_sitter/api.h REQUIRED)
find_library(TREE_SITTER_LIBRARY tree-sitter REQUIRED)

set(TOLVIK_GRAMMAR_CACHE "" CACHE PATH
  "Where compiled grammars are kept (empty: \${XDG_CACHE_HOME:-\$HOME/.cache}/tolvik/grammars)")
set(tolvik_grammar_lock ${PROJECT_SOURCE_DIR}/scripts/grammars.lock)
set(tolvik_grammar_script ${PROJECT_SOURCE_DIR}/scripts/build-grammars.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tolvik_grammar_lock} ${tolvik_grammar_script})
set(tolvik_grammar_args --lock ${tolvik_grammar_lock})
if(TOLVIK_GRAMMAR_CACHE)
  list(APPEND tolvik_grammar_args --cache ${TOLVIK_GRAMMAR_CACHE})
endif()
message(STATUS "Grammars: fetching and compiling when not cached (scripts/build-grammars.sh)")
execute_process(
  COMMAND bash ${tolvik_grammar_script} ${tolvik_grammar_args}
  OUTPUT_VARIABLE tolvik_grammar_out
  RESULT_VARIABLE tolvik_grammar_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT tolvik_grammar_rc EQUAL 0)
  message(FATAL_ERROR "scripts/build-grammars.sh failed (${tolvik_grammar_rc}); see its messages above")
endif()
string(REGEX REPLACE ".*\n" "" TOLVIK_GRAMMAR_DIR "${tolvik_grammar_out}")
message(STATUS "Grammars: ${TOLVIK_GRAMMAR_DIR}")
# A build whose grammar cache was removed configures again and fetches anew.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOLVIK_GRAMMAR_DIR}/ok)

add_library(tolvik_grammars STATIC IMPORTED GLOBAL)
set_target_properties(tolvik_grammars PROPERTIES
  IMPORTED_LOCATION ${TOLVIK_GRAMMAR_DIR}/lib/libtolvik_grammars.a
  INTERFACE_INCLUDE_DIRECTORIES ${TREE_SITTER_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES ${TREE_SITTER_LIBRARY})
