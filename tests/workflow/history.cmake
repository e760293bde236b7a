# A correction beside a real clipboard manager (CopyQ): nothing of ours in its history.
tarnovel_test(clipboard_history_desktop_test
    SOURCES clipboard_history_desktop_test.cpp writeback_testing.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing
    LABELS desktop
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh)
