# Preferences, interface language and the Bosnian catalogue.
find_package(Qt6 REQUIRED COMPONENTS Core Test Widgets LinguistTools)

tarnovel_test(app_settings_test SOURCES app_settings_test.cpp
    LIBS tarnovel_shell tarnovel_loopback_endpoint Qt6::Test)
tarnovel_test(app_language_test SOURCES app_language_test.cpp
    LIBS tarnovel_shell Qt6::Widgets
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Drives lupdate over src/ and compares with resources/translations/.
tarnovel_test(translation_catalogue_test
    SOURCES translation_catalogue_test.cpp translation_catalogue.cpp translation_catalogue.hpp
    LIBS Qt6::Core)
target_compile_definitions(translation_catalogue_test PRIVATE
    TARNOVEL_LUPDATE="$<TARGET_FILE:Qt6::lupdate>")
