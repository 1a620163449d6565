# A Windows program as it ships: stripped, with its version resource, icon and manifest.
#   twk_windows_release(TARGET "File description")
function(twk_windows_release target description)
  set(TWK_TARGET ${target})
  set(TWK_DESCRIPTION ${description})
  set(TWK_ICON ${PROJECT_SOURCE_DIR}/assets/tarnwick.ico)
  set(TWK_MANIFEST ${PROJECT_SOURCE_DIR}/wizard/win32/tarnwick.manifest)
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}-release.rc)
  configure_file(${PROJECT_SOURCE_DIR}/wizard/win32/Release.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The icon and manifest are read by the resource compiler; a change rebuilds the resources.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${TWK_ICON};${TWK_MANIFEST}")
  target_link_options(${target} PRIVATE -s)
endfunction()
