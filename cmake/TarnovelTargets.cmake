# Helpers shared by every folder's CMakeLists.txt.

# tarnovel_library(NAME SOURCES ... [LIBS ...]): a static library whose headers are
# included as "<folder>/<file>.hpp" relative to src/.
function(tarnovel_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# tarnovel_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [WRAPPER cmd...]): a GoogleTest
# binary whose cases are registered one by one with CTest. WRAPPER runs each case
# through a command (for example a script that starts its own X server).
function(tarnovel_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;WRAPPER;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        TARNOVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TARNOVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(ARG_WRAPPER)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_WRAPPER}")
    endif()
    set(properties)
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    if(ARG_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    if(properties)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
    endif()
endfunction()
