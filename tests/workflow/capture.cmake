# The selection capture: its decisions over a fake desktop, and the real desktop with real
# target applications (the Qt target, a GTK 3 script, xterm) on the test bench.
tarnovel_test(text_capture_service_test
    SOURCES text_capture_service_test.cpp
    LIBS tarnovel_workflow)
find_package(Qt6 REQUIRED COMPONENTS DBus Widgets)
# A window whose copy is marked as from an empty selection.
add_executable(tarnovel-capture-clipboard-helper capture_clipboard_helper.cpp)
target_link_libraries(tarnovel-capture-clipboard-helper PRIVATE Qt6::Widgets)
# On a desktop of their own; GSettings kept in memory so that switching accessibility on in
# a test never reaches the user's own settings.
tarnovel_test(text_capture_desktop_test
    SOURCES text_capture_desktop_test.cpp selection_source_desktop_test.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing Qt6::DBus
    LABELS desktop
    ENVIRONMENT GSETTINGS_BACKEND=memory
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh)
target_compile_definitions(text_capture_desktop_test PRIVATE
    TARNOVEL_CLIPBOARD_HELPER="$<TARGET_FILE:tarnovel-capture-clipboard-helper>")
add_dependencies(text_capture_desktop_test tarnovel-capture-clipboard-helper)
target_sources(text_capture_desktop_test PRIVATE writeback_testing.cpp)
# The capture and the write-back in a real browser, one browser start per case; alone, since
# a browser that other tests slow down pastes later than the write-back waits.
tarnovel_test(browser_desktop_test
    SOURCES browser_desktop_test.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing
    LABELS desktop
    ENVIRONMENT GSETTINGS_BACKEND=memory
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh
    SERIAL)
# Kate, copied with Ctrl+C (it shows nothing on the accessibility bus here), corrected and
# saved press after press.
tarnovel_test(kate_desktop_test
    SOURCES kate_desktop_test.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing
    LABELS desktop
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh)
# A window that copies only a while after Ctrl+C, for the copy that lands after the capture
# gave up.
add_executable(tarnovel-late-copy-target late_copy_target.cpp)
find_package(X11 REQUIRED)
target_link_libraries(tarnovel-late-copy-target PRIVATE X11::xcb)
target_include_directories(tarnovel-late-copy-target PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(text_capture_desktop_test PRIVATE
    TARNOVEL_LATE_COPY_TARGET="$<TARGET_FILE:tarnovel-late-copy-target>")
add_dependencies(text_capture_desktop_test tarnovel-late-copy-target)
target_sources(text_capture_desktop_test PRIVATE clipboard_change_reader.cpp)
# The capture and the write-back in the documents of real editors (LibreOffice Writer); alone,
# like the browsers, since a slowed office suite pastes later than the write-back waits.
tarnovel_test(document_desktop_test
    SOURCES document_desktop_test.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing
    LABELS desktop
    ENVIRONMENT GSETTINGS_BACKEND=memory
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh
    SERIAL)
# Thunderbird's HTML compose window, without a mail server: a formatted body corrected and
# its draft saved press after press; alone, like the browsers and the office suite.
tarnovel_test(thunderbird_desktop_test
    SOURCES thunderbird_desktop_test.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing
    LABELS desktop
    ENVIRONMENT GSETTINGS_BACKEND=memory
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh
    SERIAL)
