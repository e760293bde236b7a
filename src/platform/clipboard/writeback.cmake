find_package(Threads REQUIRED)
# The X-Resource extension tells which process a window's client belongs to.
pkg_check_modules(TARNOVEL_XCB_RES REQUIRED IMPORTED_TARGET xcb-res)
# XFixes tells the clipboard server who takes the clipboard.
pkg_check_modules(TARNOVEL_XCB_XFIXES REQUIRED IMPORTED_TARGET xcb-xfixes)
target_link_libraries(tarnovel_clipboard PUBLIC PkgConfig::TARNOVEL_XCB_RES PkgConfig::TARNOVEL_XCB_XFIXES Threads::Threads)
