# The clipboard against other X clients: owners that refuse a listed type, clipboard managers
# that keep the contents when the program ends.
add_executable(clipboard_exit_probe clipboard_exit_probe.cpp)
target_link_libraries(clipboard_exit_probe PRIVATE tarnovel_workflow)
tarnovel_test(clipboard_desktop_test
    SOURCES clipboard_desktop_test.cpp foreign_clipboard_owner.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing
    LABELS desktop
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh
    SERIAL)
target_compile_definitions(clipboard_desktop_test PRIVATE
    TARNOVEL_CLIPBOARD_EXIT_PROBE="$<TARGET_FILE:clipboard_exit_probe>")
add_dependencies(clipboard_desktop_test clipboard_exit_probe)
target_sources(clipboard_desktop_test PRIVATE writeback_testing.cpp)
target_sources(workflow_desktop_test PRIVATE writeback_testing.cpp)
