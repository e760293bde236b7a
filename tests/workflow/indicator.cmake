# The indicator's logic over a fake desktop with its own clock.
tarnovel_test(indicator_test
    SOURCES indicator_placement_test.cpp correction_indicator_test.cpp
    LIBS tarnovel_workflow)
# On a desktop of their own: an X server per test case (see tests/desktop).
find_package(X11 REQUIRED)
tarnovel_test(indicator_desktop_test
    SOURCES correction_indicator_desktop_test.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing X11::X11 X11::Xtst
    LABELS desktop
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh)
