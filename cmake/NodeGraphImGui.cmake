# Dear ImGui for nodegraph. An embedding project names its own target with NODEGRAPH_IMGUI_TARGET;
# otherwise Dear ImGui >= 1.90 is found here (the distribution's package, or the one scripts/setup
# unpacks into .deps/imgui) as the imported target NodeGraph::imgui, a static library with the SDL2
# and OpenGL3 backends inside. Either way NODEGRAPH_IMGUI_TARGET names the target to link.
if(NODEGRAPH_IMGUI_TARGET)
  if(NOT TARGET ${NODEGRAPH_IMGUI_TARGET})
    message(FATAL_ERROR "NODEGRAPH_IMGUI_TARGET names '${NODEGRAPH_IMGUI_TARGET}', which is not a target")
  endif()
  return()
endif()
if(TARGET NodeGraph::imgui)
  set(NODEGRAPH_IMGUI_TARGET NodeGraph::imgui)
  return()
endif()

set(IMGUI_ROOT "" CACHE PATH "Prefix of an unpacked Dear ImGui package (holding usr/include/imgui)")
if(NOT IMGUI_ROOT AND EXISTS "${PROJECT_SOURCE_DIR}/.deps/imgui/usr/include/imgui/imgui.h")
  set(IMGUI_ROOT "${PROJECT_SOURCE_DIR}/.deps/imgui")
endif()
if(IMGUI_ROOT)
  find_path(IMGUI_INCLUDE_DIR imgui.h PATHS "${IMGUI_ROOT}/usr/include/imgui" "${IMGUI_ROOT}/include/imgui" NO_DEFAULT_PATH)
  find_library(IMGUI_LIBRARY NAMES libimgui.a imgui
    PATHS "${IMGUI_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}" "${IMGUI_ROOT}/usr/lib" "${IMGUI_ROOT}/lib" NO_DEFAULT_PATH)
else()
  find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui)
  find_library(IMGUI_LIBRARY NAMES libimgui.a imgui)
endif()
if(NOT IMGUI_INCLUDE_DIR OR NOT IMGUI_LIBRARY)
  message(FATAL_ERROR "Dear ImGui 1.90 not found: run scripts/setup, set IMGUI_ROOT, or name a target with NODEGRAPH_IMGUI_TARGET")
endif()
file(STRINGS "${IMGUI_INCLUDE_DIR}/imgui.h" _imgui_num REGEX "#define IMGUI_VERSION_NUM")
string(REGEX MATCH "[0-9]+" _imgui_num "${_imgui_num}")
if(_imgui_num LESS 19000)
  message(FATAL_ERROR "Dear ImGui ${_imgui_num} at ${IMGUI_INCLUDE_DIR} is too old: 1.90 or newer is needed")
endif()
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
