# The selection capture reads through the accessibility layer.
target_link_libraries(tarnovel_workflow PUBLIC tarnovel_a11y)
