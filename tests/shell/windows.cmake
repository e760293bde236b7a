# The onboarding and settings windows and the update checker.
find_package(Qt6 REQUIRED COMPONENTS Test Widgets DBus)
find_package(X11 REQUIRED)

tarnovel_test(update_checker_test
    SOURCES update_checker_test.cpp
    LIBS tarnovel_shell tarnovel_test_http_server tarnovel_test_archive_writer Qt6::Test
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# On a desktop of their own: real windows, real key grabs against a second X client. GSettings
# in memory, so that switching accessibility on never reaches the user's own settings.
tarnovel_test(settings_window_test
    SOURCES settings_window_test.cpp other_x_client.cpp
    LIBS tarnovel_shell tarnovel_desktop_testing tarnovel_test_http_server tarnovel_test_archive_writer Qt6::Test X11::X11
    LABELS desktop
    ENVIRONMENT QT_QPA_PLATFORM=xcb GSETTINGS_BACKEND=memory
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh)
tarnovel_test(onboarding_window_test
    SOURCES onboarding_window_test.cpp
    LIBS tarnovel_shell tarnovel_test_http_server tarnovel_test_archive_writer Qt6::Test Qt6::DBus
    LABELS desktop
    ENVIRONMENT QT_QPA_PLATFORM=xcb GSETTINGS_BACKEND=memory
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh)

# Not a test: screenshots of every window state for a person to look at (see the source).
add_executable(windows_screenshots windows_screenshots.cpp other_x_client.cpp)
target_include_directories(windows_screenshots PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(windows_screenshots PRIVATE tarnovel_shell tarnovel_test_http_server tarnovel_test_archive_writer
    Qt6::Test X11::X11 GTest::gtest)
