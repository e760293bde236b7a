# The onboarding and settings windows and the update checker.
target_link_libraries(tarnovel_shell PUBLIC tarnovel_models tarnovel_workflow tarnovel_update tarnovel_http
    tarnovel_x11 tarnovel_a11y)
