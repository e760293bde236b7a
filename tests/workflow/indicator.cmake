# The indicator's logic over a fake desktop with its own clock.
tarnovel_test(indicator_test
    SOURCES indicator_placement_test.cpp correction_indicator_test.cpp
    LIBS tarnovel_workflow)
