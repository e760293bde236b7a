# The selection capture: its decisions over a fake desktop, and the real desktop with real
# target applications (the Qt target, a GTK 3 script, xterm) on the test bench.
tarnovel_test(text_capture_service_test
    SOURCES text_capture_service_test.cpp
    LIBS tarnovel_workflow)
