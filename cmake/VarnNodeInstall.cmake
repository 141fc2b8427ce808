# Installing the application the freedesktop way: the program, its desktop entry (registered for
# the image types it opens and for .varn graphs), the graph file type for shared-mime-info, and
# the icon in the hicolor theme. (The sample picture is installed with the node kinds.)
# Packagers run update-desktop-database, update-mime-database and gtk-update-icon-cache after.
set(_varn_assets "${PROJECT_SOURCE_DIR}/assets")
install(TARGETS varn-node RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT app)
install(FILES "${_varn_assets}/varn-node.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT app)
install(FILES "${_varn_assets}/varn-node-mime.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages"
  RENAME varn-node.xml COMPONENT app)
install(FILES "${_varn_assets}/icons/varn-node.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
  COMPONENT app)
foreach(size 48 128 256)
  install(FILES "${_varn_assets}/icons/varn-node-${size}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME varn-node.png COMPONENT app)
endforeach()
