# The running application. Its logic over fakes, headless; and the whole program end to end
# on the desktop bench, with a tray host and the Qt target (tools/target_app).
find_package(Qt6 REQUIRED COMPONENTS Test DBus Widgets)

tarnovel_test(app_shell_test
    SOURCES menu_bar_content_test.cpp single_instance_test.cpp display_check_test.cpp
    LIBS tarnovel_shell
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The program as it ships, plus two hooks the end-to-end test sets through the environment:
# a slow correction and a model download of its own.
add_executable(tarnovel-e2e ${PROJECT_SOURCE_DIR}/src/shell/main.cpp)
target_link_libraries(tarnovel-e2e PRIVATE tarnovel_shell X11::X11)
target_compile_definitions(tarnovel-e2e PRIVATE TARNOVEL_TEST_HOOKS
    TARNOVEL_RESOURCE_DIR="${PROJECT_BINARY_DIR}/resources")
add_dependencies(tarnovel-e2e tarnovel_resources)

# On a desktop of its own per case (tests/desktop/desktop_bench.sh), one case at a time and
# alone: its waits are for a real desktop, which a machine loaded with other tests slows down.
add_executable(tarnovel_e2e_test tarnovel_e2e_test.cpp)
target_include_directories(tarnovel_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tarnovel_e2e_test PRIVATE tarnovel_desktop_testing tarnovel_test_http_server
    tarnovel_test_archive_writer Qt6::DBus Qt6::Gui X11::X11 GTest::gtest GTest::gtest_main)
target_compile_definitions(tarnovel_e2e_test PRIVATE
    TARNOVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNOVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
set_target_properties(tarnovel_e2e_test PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh)
gtest_discover_tests(tarnovel_e2e_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS desktop RUN_SERIAL TRUE)
add_dependencies(tarnovel_e2e_test tarnovel-e2e)

# Without a display the program ends with its own sentence (and status 1), not Qt's abort.
add_test(NAME TarnovelWithoutADisplaySaysWhatItNeeds
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY XDG_SESSION_TYPE=tty
            $<TARGET_FILE:tarnovel>)
set_tests_properties(TarnovelWithoutADisplaySaysWhatItNeeds PROPERTIES
    PASS_REGULAR_EXPRESSION "^Tarnovel needs an X11 session: no X display is set \\(DISPLAY is empty\\)\\.\n$")
