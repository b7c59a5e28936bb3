# Small helpers so that every library and test executable gets the same warnings,
# sanitizer flags and test registration.

function(culvane_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 reports overlapping copies inside std::string's own inlined code at -O3 (joining
  # strings with +), where none can happen; the release build would fail on them under -Werror.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(CULVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CULVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(CULVANE_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# culvane_add_library(name SOURCES ... DEPS ...)
function(culvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Headers are included by folder ("filter/LineBuffer.h") from the top of the tree.
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  culvane_target_options(${name})
  if(CULVANE_SANITIZE)
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  endif()
  if(CULVANE_TSAN)
    target_link_options(${name} INTERFACE -fsanitize=thread)
  endif()
endfunction()

# culvane_add_gtest(name SOURCES ... DEPS ...): one GoogleTest executable per library. Test programs
# make their system calls through the stand-in that tests steer (testsupport/SystemCallsStandIn.h).
function(culvane_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} culvane_testsupport culvane_system_calls_stand_in
                                        GTest::gtest GTest::gtest_main GTest::gmock)
  culvane_target_options(${name})
  add_test(NAME ${name} COMMAND ${name})
  # Tests never see the real home folder, nor each other's: a run's start finishes the saves
  # that stopped runs left in its state folder, and a test of stopped saves running meanwhile
  # must not have its records finished by another test's runs.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/test-home/${name};XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/.config;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/.local/state")
endfunction()

# culvane_add_qtest(name SOURCES ... DEPS ... [SESSION script]): a Qt Test executable run on the
# offscreen platform, with its own home folder; with SESSION, run by that script instead, which
# gives it its platform and its own home folder.
function(culvane_add_qtest name)
  cmake_parse_arguments(ARG "" "SESSION" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} culvane_testsupport culvane_system_calls_stand_in
                                        Qt6::Test)
  culvane_target_options(${name})
  if(ARG_SESSION)
    add_test(NAME ${name} COMMAND bash ${ARG_SESSION} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 120)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${CMAKE_BINARY_DIR}/test-home/${name};XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/.config;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/.local/state")
endfunction()
