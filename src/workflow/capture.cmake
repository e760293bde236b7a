# The selection capture reads through the accessibility layer and counts characters as the
# engine does.
target_link_libraries(tarnovel_workflow PUBLIC tarnovel_a11y tarnovel_engine)
