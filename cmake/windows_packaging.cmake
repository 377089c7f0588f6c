# The Windows packages, made by `cpack` in the build folder: the portable folder as a ZIP
# (the install tree: the program, its DLLs and plug-ins, its resources) and a per-user NSIS
# installer with a Start menu entry and an uninstaller.
set(CPACK_PACKAGE_NAME "FileOrganizer")
set(CPACK_PACKAGE_VENDOR "Corvantis")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Corvantis File Organizer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "FileOrganizer-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Corvantis File Organizer")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Corvantis File Organizer")
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_STRIP_FILES ON)

# Start menu entry: the program stands at the top of the folder.
set(CPACK_PACKAGE_EXECUTABLES "file_organizer;Corvantis File Organizer")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_INSTALLED_ICON_NAME "file_organizer.exe")
set(CPACK_NSIS_DISPLAY_NAME "Corvantis File Organizer")
set(CPACK_NSIS_PACKAGE_NAME "Corvantis File Organizer")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/resources/tellwyn_icon_pure.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/resources/tellwyn_icon_pure.ico")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")

# Per user: no administrator, the program in the user's own programs folder, the Start menu
# entry and the uninstall entry in the user's profile and registry. CMake's own template asks
# for administrator rights and installs for all users when it may; this copy of it does not.
# The installer is a 64-bit program, as the one it installs (NSIS's default is 32-bit).
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
set(_fo_nsis_template "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in")
file(READ "${_fo_nsis_template}" _fo_nsis)
foreach(change
        "RequestExecutionLevel admin|RequestExecutionLevel user"
        "  SetCompressor @CPACK_NSIS_COMPRESSOR@|  Target amd64-unicode\n  SetCompressor @CPACK_NSIS_COMPRESSOR@"
        "SetShellVarContext all|SetShellVarContext current"
        "StrCpy $SV_ALLUSERS \"AllUsers\"|StrCpy $SV_ALLUSERS \"JustMe\""
        "StrCpy $INSTDIR \"$DOCUMENTS\\@CPACK_PACKAGE_INSTALL_DIRECTORY@\"|StrCpy $INSTDIR \"@CPACK_NSIS_INSTALL_ROOT@\\@CPACK_PACKAGE_INSTALL_DIRECTORY@\"")
    string(REGEX MATCH "^[^|]*" from "${change}")
    string(REGEX REPLACE "^[^|]*\\|" "" to "${change}")
    string(FIND "${_fo_nsis}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "CMake's NSIS template has no '${from}': per-user install not set")
    endif()
    string(REPLACE "${from}" "${to}" _fo_nsis "${_fo_nsis}")
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/nsis-template/NSIS.template.in" "${_fo_nsis}")
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_BINARY_DIR}/nsis-template")

include(CPack)
