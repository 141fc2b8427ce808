# Unity builds: a target's sources compiled a few files per compiler run. Most of a file's compile
# time is the headers and templates its target's files share (the standard library, Dear ImGui,
# nlohmann::json, GoogleTest), which a batch pays once; on a 2-core machine that is most of a build.
#   varn_unity_build(target BATCH n [IMGUI])
# On when VARN_UNITY_BUILD is (this project's own builds and the fuzzers'); a project that adds
# this tree with add_subdirectory builds nodegraph file by file, and nothing of it reaches a target
# that links the library or its installed package. Sources with compile options or definitions of
# their own (stb_image_impl.cpp, codecs/PngWrite.cpp, ...) are left out of the batches by CMake.
function(varn_unity_build target)
  cmake_parse_arguments(PARSE_ARGV 1 UNITY "IMGUI" "BATCH" "")
  if(NOT VARN_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${UNITY_BATCH})
  # A batch is one translation unit: a class of one file holding a type of another file's anonymous
  # namespace is what GCC warns of there, and harmless.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # A file that defines this before including Dear ImGui may not be the first of its batch.
  if(UNITY_IMGUI)
    target_compile_definitions(${target} PRIVATE IMGUI_DEFINE_MATH_OPERATORS=)
  endif()
endfunction()
