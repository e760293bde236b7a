# Preferences, interface language and the launch-at-login entry.
target_link_libraries(tarnovel_shell PUBLIC tarnovel_engine tarnovel_autostart)

include(TarnovelTranslations)
tarnovel_add_translations(tarnovel_shell)
