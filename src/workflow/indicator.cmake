# The indicator: its panel and card are widgets.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_link_libraries(tarnovel_workflow PUBLIC Qt6::Widgets)
