# Helpers shared by every folder's CMakeLists.txt.

# tarnovel_library(NAME SOURCES ... [LIBS ...]): a static library whose headers are
# included as "<folder>/<file>.hpp" relative to src/.
function(tarnovel_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# tarnovel_test(NAME SOURCES ... [LIBS ...] [LABELS label] [ENVIRONMENT VAR=value ...]
# [WRAPPER cmd...] [SERIAL]): a GoogleTest
# binary whose cases are registered one by one with CTest. WRAPPER runs each case
# through a command (for example a script that starts its own X server).
function(tarnovel_test name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS;LABELS;WRAPPER;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        TARNOVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TARNOVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # The environment is set by a `cmake -E env` prefix (before any wrapper): the discovery
    # script would flatten a list of entries given as a test property.
    set(emulator)
    if(ARG_ENVIRONMENT)
        set(emulator ${CMAKE_COMMAND} -E env ${ARG_ENVIRONMENT})
    endif()
    list(APPEND emulator ${ARG_WRAPPER})
    if(emulator)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
    endif()
    # Discovery runs the binary (through its wrapper, which may start a desktop first): a
    # loaded machine needs longer than the default five seconds.
    set(properties)
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    # SERIAL: the cases race programs of the desktop that a loaded machine slows down (a
    # clipboard manager copying the contents): they run while no other test does.
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    if(properties)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# tarnovel_include_fragments(): includes every *.cmake file of the current folder, in name
# order, so that each part of a folder keeps its own targets and links in a file of its own.
macro(tarnovel_include_fragments)
    file(GLOB _tarnovel_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
    list(SORT _tarnovel_fragments)
    foreach(_tarnovel_fragment IN LISTS _tarnovel_fragments)
        include(${_tarnovel_fragment})
    endforeach()
endmacro()

# tarnovel_glob_sources(VAR): the .cpp files of the current folder, in name order.
macro(tarnovel_glob_sources var)
    file(GLOB ${var} CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(SORT ${var})
endmacro()
