# The indicator's logic over a fake desktop with its own clock.
tarnovel_test(indicator_test
    SOURCES indicator_placement_test.cpp correction_indicator_test.cpp indicator_springs_test.cpp
            scaled_screen_test.cpp
    LIBS tarnovel_workflow)
# On a desktop of their own: an X server per test case (see tests/desktop).
find_package(X11 REQUIRED)
tarnovel_test(indicator_desktop_test
    SOURCES correction_indicator_desktop_test.cpp ${PROJECT_SOURCE_DIR}/tests/shell/translation_catalogue.cpp
    LIBS tarnovel_workflow tarnovel_desktop_testing X11::X11 X11::Xtst
    LABELS desktop
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_bench.sh)
# The card's Bosnian texts, from the catalogue as the application ships it.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)
set(_indicator_ts ${PROJECT_SOURCE_DIR}/resources/translations/workflow_bs.ts)
set_source_files_properties(${_indicator_ts} PROPERTIES OUTPUT_LOCATION ${CMAKE_CURRENT_BINARY_DIR}/indicator_i18n)
qt_add_lrelease(indicator_desktop_test TS_FILES ${_indicator_ts} NO_GLOBAL_TARGET
    OPTIONS -silent -nounfinished QM_FILES_OUTPUT_VARIABLE _indicator_qm)
qt_add_resources(indicator_desktop_test indicator_translations
    PREFIX /i18n BASE ${CMAKE_CURRENT_BINARY_DIR}/indicator_i18n FILES ${_indicator_qm})
# The card's drawing and animation, off screen.
tarnovel_test(indicator_card_test
    SOURCES correction_indicator_card_test.cpp
    LIBS tarnovel_workflow
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
