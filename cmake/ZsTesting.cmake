include(GoogleTest)
find_package(GTest REQUIRED)

# Every test runs with its own HOME and runtime folder, so nothing lands in the user's.
set(ZS_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${ZS_TEST_HOME}/run)
file(CHMOD ${ZS_TEST_HOME}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ZS_TEST_ENV
    HOME=${ZS_TEST_HOME}
    XDG_RUNTIME_DIR=${ZS_TEST_HOME}/run
    QT_QPA_PLATFORM=offscreen
    ZS_TEST_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures
    ZS_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp)
if(ZS_SANITIZE STREQUAL "thread")
    list(APPEND ZS_TEST_ENV "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 \
suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan.supp")
endif()

# zs_add_gtest(name LABEL label SOURCES ... LIBS ... [TIMEOUT s] [ENV VAR=value ...] [SERIAL]
#              [ALONE])
# SERIAL: the cases share a resource (a folder) and must not run at the same time.
# ALONE: the cases measure timing against the wall clock and run while no other test does.
# One executable; each test case becomes a ctest test with the subsystem's label (plus the
# sanitizer's label in a sanitizer build).
function(zs_add_gtest name)
    if(ZS_FUZZ)
        return()
    endif()
    cmake_parse_arguments(T "SERIAL;ALONE" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    zs_warnings(${name})
    # gtest_discover_tests flattens list-valued properties (only the first variable would reach
    # ENVIRONMENT), so the environment goes in through `cmake -E env`, which discovery and every
    # test run are started with.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env ${ZS_TEST_ENV} ${T_ENV})
    set(lock)
    if(T_SERIAL)
        set(lock RESOURCE_LOCK ${name})
    endif()
    if(T_ALONE)
        list(APPEND lock RUN_SERIAL TRUE)
    endif()
    if(ZS_SANITIZER_LABEL)
        # A sanitizer build runs each binary as one test: discovery cannot carry a second label.
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env ${ZS_TEST_ENV} ${T_ENV}
            $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES
            LABELS "${T_LABEL};${ZS_SANITIZER_LABEL}" TIMEOUT 900)
    else()
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock})
    endif()
endfunction()

# zs_add_fuzzer(name SOURCES ... LIBS ... [SECONDS s] [CORPUS dir])
# Built only in a ZS_FUZZ build (clang); runs for a bounded time as a ctest test labelled fuzz.
function(zs_add_fuzzer name)
    cmake_parse_arguments(F "" "SECONDS;CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT ZS_FUZZ)
        return()
    endif()
    if(NOT F_SECONDS)
        set(F_SECONDS 30)
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name}
        COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 ${work} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600
        ENVIRONMENT "${ZS_TEST_ENV}")
endfunction()
