# The X-Resource extension tells which process a window's client belongs to.
pkg_check_modules(TARNOVEL_XCB_RES REQUIRED IMPORTED_TARGET xcb-res)
target_link_libraries(tarnovel_clipboard PUBLIC PkgConfig::TARNOVEL_XCB_RES)
