# The running application: start-up and shutdown, the tray menu, one instance per session,
# and the `tarnovel` executable.
find_package(X11 REQUIRED)
target_link_libraries(tarnovel_shell PUBLIC tarnovel_models tarnovel_workflow tarnovel_feedback X11::X11 X11::xcb)

add_executable(tarnovel main.cpp)
target_link_libraries(tarnovel PRIVATE tarnovel_shell X11::X11)
set_target_properties(tarnovel PROPERTIES AUTOMOC ON)
# The resources the build produces; $TARNOVEL_RESOURCES points at others.
target_compile_definitions(tarnovel PRIVATE TARNOVEL_RESOURCE_DIR="${PROJECT_BINARY_DIR}/resources")
add_dependencies(tarnovel tarnovel_resources)
