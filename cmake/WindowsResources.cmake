# kestrin_windows_resources(<target> <file name> <description>): gives a Windows program the
# product's icon (assets/kestrinseo.ico, made from the Linux icon's artwork by
# scripts/windows/make-icon) and a VERSIONINFO resource whose version is the project's, with
# `description` (UTF-8, Chinese) as its FileDescription. Extra .rc files (the manifest) are
# added to the target as usual.
function(kestrin_windows_resources target file_name description)
  set(kestrin_rc_file_name "${file_name}")
  get_filename_component(kestrin_rc_internal_name "${file_name}" NAME_WE)
  set(kestrin_rc_description "${description}")
  set(kestrin_rc_icon "${PROJECT_SOURCE_DIR}/assets/kestrinseo.ico")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${kestrin_rc_internal_name}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows_resources.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${kestrin_rc_icon}")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
