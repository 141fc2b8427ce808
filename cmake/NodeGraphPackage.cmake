# The installed CMake package of nodegraph, so that another project can
#   find_package(NodeGraph 0.2 REQUIRED)
#   target_link_libraries(app PRIVATE NodeGraph::nodegraph)
# from the install prefix. The package brings its own copy of NodeGraphImGui.cmake: Dear ImGui is
# the consumer's target when it names one with NODEGRAPH_IMGUI_TARGET before find_package, else
# found again on the consumer's machine (IMGUI_ROOT, where this build found it, the system) and
# held to the version nodegraph was compiled against.
include(CMakePackageConfigHelpers)
if(NOT NODEGRAPH_IMGUI_VERSION)
  set(NODEGRAPH_IMGUI_VERSION "the one named by NODEGRAPH_IMGUI_TARGET when nodegraph was built")
endif()
set(NODEGRAPH_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/NodeGraph")

install(EXPORT NodeGraphTargets NAMESPACE NodeGraph:: DESTINATION "${NODEGRAPH_CMAKE_DIR}" COMPONENT nodegraph)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/NodeGraphConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/NodeGraphConfig.cmake" INSTALL_DESTINATION "${NODEGRAPH_CMAKE_DIR}")
# 0.x: a new minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/NodeGraphConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/NodeGraphConfig.cmake" "${PROJECT_BINARY_DIR}/NodeGraphConfigVersion.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/NodeGraphImGui.cmake" DESTINATION "${NODEGRAPH_CMAKE_DIR}" COMPONENT nodegraph)
