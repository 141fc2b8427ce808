# Dear ImGui for nodegraph, as the target NodeGraph::imgui (a name no other project uses), in two
# ways:
#   - NODEGRAPH_IMGUI_TARGET names an existing target (an embedding project's own Dear ImGui):
#     NodeGraph::imgui stands for it.
#   - Otherwise Dear ImGui 1.90.x is found here: under IMGUI_ROOT when set (a prefix holding
#     usr/include/imgui or include/imgui, as an unpacked libimgui-dev), else under
#     NODEGRAPH_IMGUI_DEFAULT_ROOT when that holds one (the includer's default: .deps/imgui of this
#     tree, or where an installed package found it), else in the system (Debian's libimgui-dev).
#     NodeGraph::imgui is then the static library itself, with the SDL2 and OpenGL3 backends the
#     Debian build puts inside.
# Either way NODEGRAPH_IMGUI_TARGET names the target to link afterwards. When found here,
# NODEGRAPH_IMGUI_VERSION_NUM and NODEGRAPH_IMGUI_VERSION are its IMGUI_VERSION_NUM and
# IMGUI_VERSION, and NODEGRAPH_IMGUI_PREFIX its prefix (empty for the system's).
# Included by the top-level CMakeLists.txt and by the installed NodeGraphConfig.cmake.
if(TARGET NodeGraph::imgui)
  if(NOT NODEGRAPH_IMGUI_TARGET)
    set(NODEGRAPH_IMGUI_TARGET NodeGraph::imgui)
  endif()
  return()
endif()

if(NODEGRAPH_IMGUI_TARGET)
  if(NOT TARGET ${NODEGRAPH_IMGUI_TARGET})
    message(FATAL_ERROR "NODEGRAPH_IMGUI_TARGET names '${NODEGRAPH_IMGUI_TARGET}', which is not a target")
  endif()
  add_library(NodeGraph::imgui INTERFACE IMPORTED GLOBAL)
  set_property(TARGET NodeGraph::imgui PROPERTY INTERFACE_LINK_LIBRARIES ${NODEGRAPH_IMGUI_TARGET})
  return()
endif()

set(IMGUI_ROOT "" CACHE PATH "Prefix of an unpacked Dear ImGui package (holding usr/include/imgui)")
set(_nodegraph_imgui_root "${IMGUI_ROOT}")
if(NOT _nodegraph_imgui_root AND NODEGRAPH_IMGUI_DEFAULT_ROOT
   AND (EXISTS "${NODEGRAPH_IMGUI_DEFAULT_ROOT}/usr/include/imgui/imgui.h"
        OR EXISTS "${NODEGRAPH_IMGUI_DEFAULT_ROOT}/include/imgui/imgui.h"))
  set(_nodegraph_imgui_root "${NODEGRAPH_IMGUI_DEFAULT_ROOT}")
endif()
if(_nodegraph_imgui_root)
  find_path(IMGUI_INCLUDE_DIR imgui.h
    PATHS "${_nodegraph_imgui_root}/usr/include/imgui" "${_nodegraph_imgui_root}/include/imgui" NO_DEFAULT_PATH)
  find_library(IMGUI_LIBRARY NAMES libimgui.a imgui
    PATHS "${_nodegraph_imgui_root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}" "${_nodegraph_imgui_root}/usr/lib"
          "${_nodegraph_imgui_root}/lib/${CMAKE_LIBRARY_ARCHITECTURE}" "${_nodegraph_imgui_root}/lib" NO_DEFAULT_PATH)
else()
  find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui)
  find_library(IMGUI_LIBRARY NAMES libimgui.a imgui)
endif()
if(NOT IMGUI_INCLUDE_DIR OR NOT IMGUI_LIBRARY)
  message(FATAL_ERROR "Dear ImGui 1.90.x not found: run scripts/setup, set IMGUI_ROOT, or name a target with NODEGRAPH_IMGUI_TARGET")
endif()
file(STRINGS "${IMGUI_INCLUDE_DIR}/imgui.h" _nodegraph_imgui_num REGEX "#define IMGUI_VERSION_NUM")
string(REGEX MATCH "[0-9]+" NODEGRAPH_IMGUI_VERSION_NUM "${_nodegraph_imgui_num}")
file(STRINGS "${IMGUI_INCLUDE_DIR}/imgui.h" _nodegraph_imgui_version REGEX "#define IMGUI_VERSION ")
string(REGEX MATCH "\"[^\"]*\"" NODEGRAPH_IMGUI_VERSION "${_nodegraph_imgui_version}")
string(REPLACE "\"" "" NODEGRAPH_IMGUI_VERSION "${NODEGRAPH_IMGUI_VERSION}")
# The editor reads a few of Dear ImGui's internals (lib/imgui_access.h), checked against 1.90.x.
if(NODEGRAPH_IMGUI_VERSION_NUM LESS 19000 OR NOT NODEGRAPH_IMGUI_VERSION_NUM LESS 19100)
  message(FATAL_ERROR "Dear ImGui ${NODEGRAPH_IMGUI_VERSION} at ${IMGUI_INCLUDE_DIR}: nodegraph needs 1.90.x")
endif()
set(NODEGRAPH_IMGUI_PREFIX "${_nodegraph_imgui_root}")
# Debian builds Dear ImGui against the system's stb (its font rasteriser and rectangle packer).
find_library(NODEGRAPH_IMGUI_STB_LIBRARY NAMES libstb.a stb)
add_library(NodeGraph::imgui STATIC IMPORTED GLOBAL)
set_target_properties(NodeGraph::imgui PROPERTIES
  IMPORTED_LOCATION "${IMGUI_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${IMGUI_INCLUDE_DIR};${IMGUI_INCLUDE_DIR}/backends")
if(NODEGRAPH_IMGUI_STB_LIBRARY)
  set_property(TARGET NodeGraph::imgui APPEND PROPERTY INTERFACE_LINK_LIBRARIES "${NODEGRAPH_IMGUI_STB_LIBRARY}")
endif()
set_property(TARGET NodeGraph::imgui APPEND PROPERTY INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS};m")
set(NODEGRAPH_IMGUI_TARGET NodeGraph::imgui)
