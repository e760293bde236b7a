# The indicator's X11 pieces: the input shape (Shape, in libXext) and the press watcher
# (XInput2).

target_link_libraries(tarnovel_x11 PUBLIC X11::Xext X11::Xi)
