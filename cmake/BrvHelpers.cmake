# brv_add_test(NAME SOURCES a_test.cpp ... LIBS lib ... [LABELS x11 ...] [TIMEOUT s]
#              [PROPERTIES prop value ...])
# One test executable (GoogleTest) registered as one ctest entry. PROPERTIES are further test
# properties (values without `;`). Every property of a test is set here: in a build without tests
# the test does not exist, and a set_tests_properties after this call would fail the configure.
function(brv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT BRV_BUILD_TESTS OR BRV_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  # The shared test helpers (tests/support) are on every test's include path.
  if(TARGET brv_test_support)
    target_link_libraries(${name} PRIVATE brv_test_support)
  endif()
  target_compile_definitions(${name} PRIVATE
    BRV_TEST_DATA_DIR="${BRV_TEST_DATA_DIR}" BRV_TEST_SUPPORT_DIR="${BRV_TEST_SUPPORT_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${T_PROPERTIES})
  endif()
endfunction()

# brv_add_fuzzer(NAME SOURCES f.cpp LIBS lib ...) — only in fuzz builds.
function(brv_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BRV_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # Every fuzzer lands in one folder, whatever subfolder defines it.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY BRV_FUZZERS ${name})
endfunction()

# Libraries built for fuzzing carry the fuzzer's coverage instrumentation.
function(brv_fuzz_instrument target)
  if(BRV_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endif()
endfunction()

# brv_test_uses_brivantale(TEST) — a test that runs the brivantale executable: builds it first and
# gives its path as the BRV_BRIVANTALE_EXE definition (test executables) and environment variable
# (every ctest entry of that name, e.g. a node test). Call it after the test is declared.
function(brv_test_uses_brivantale name)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE BRV_BRIVANTALE_EXE="$<TARGET_FILE:brivantale>")
    add_dependencies(${name} brivantale)
  endif()
  if(TEST ${name})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "BRV_BRIVANTALE_EXE=$<TARGET_FILE:brivantale>")
  endif()
endfunction()
