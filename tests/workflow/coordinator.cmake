# The coordinator's runs over fakes of the desktop, with a pipeline the test ends.
tarnovel_test(correction_coordinator_test
    SOURCES correction_coordinator_test.cpp
    LIBS tarnovel_workflow
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
