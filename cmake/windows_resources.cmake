# The program's Windows resources: its icon, its version information and its manifest (paths
# beyond MAX_PATH, per-monitor DPI awareness), configured with the project's version.
function(fo_add_windows_resources target)
    set(folder ${CMAKE_BINARY_DIR}/windows-resources)
    set(FO_ICON_FILE ${PROJECT_SOURCE_DIR}/resources/tellwyn_icon_pure.ico)
    configure_file(${PROJECT_SOURCE_DIR}/resources/file_organizer.manifest.in
                   ${folder}/file_organizer.manifest @ONLY)
    if(MSVC)
        # The linker makes a manifest of its own and merges one given as a source into it.
        set(FO_MANIFEST_RESOURCE "")
        target_sources(${target} PRIVATE ${folder}/file_organizer.manifest)
    else()
        set(FO_MANIFEST_RESOURCE
            "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${folder}/file_organizer.manifest\"")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/resources/file_organizer.rc.in
                   ${folder}/file_organizer.rc @ONLY)
    target_sources(${target} PRIVATE ${folder}/file_organizer.rc)
    # The resource compiler reads both files, yet tells the build about neither.
    set_source_files_properties(${folder}/file_organizer.rc PROPERTIES
        OBJECT_DEPENDS "${folder}/file_organizer.manifest;${FO_ICON_FILE}")
endfunction()
