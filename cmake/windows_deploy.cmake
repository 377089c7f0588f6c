# What the Windows program needs beside it, for a build against Qt's DLLs: the Qt DLLs, the
# Qt plug-ins it loads, and the MinGW runtime DLLs that Qt and the program share.
#   fo_windows_dll_dirs(<var>)   the Linux folders that hold those DLLs in the build tree
#   fo_install_windows_runtime(<destination>)   install rules that copy them beside the program

function(fo_windows_runtime_dlls result)
    set(dlls)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                            OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${dll}" OR NOT EXISTS "${dll}")
                message(FATAL_ERROR "The compiler has no ${name}")
            endif()
            file(REAL_PATH "${dll}" dll)
            list(APPEND dlls "${dll}")
        endforeach()
    endif()
    set(${result} "${dlls}" PARENT_SCOPE)
endfunction()

function(fo_qt_prefix result)
    get_target_property(core Qt6::Core IMPORTED_LOCATION_RELEASE)
    if(NOT core)
        get_target_property(core Qt6::Core IMPORTED_LOCATION)
    endif()
    cmake_path(GET core PARENT_PATH bin)
    cmake_path(GET bin PARENT_PATH prefix)
    set(${result} "${prefix}" PARENT_SCOPE)
endfunction()

function(fo_windows_dll_dirs result)
    fo_qt_prefix(prefix)
    set(dirs "${prefix}/bin")
    fo_windows_runtime_dlls(dlls)
    foreach(dll IN LISTS dlls)
        cmake_path(GET dll PARENT_PATH dir)
        list(APPEND dirs "${dir}")
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(${result} "${dirs}" PARENT_SCOPE)
endfunction()

# The plug-in folders the program loads from: the window system, the native style, the
# picture formats, the SVG icons and the TLS back end of the What's New check. Qt finds
# them in folders of these names beside the program.
set(FO_QT_PLUGIN_FOLDERS platforms styles imageformats iconengines tls networkinformation)

function(fo_install_windows_runtime destination)
    fo_qt_prefix(prefix)
    set(qt_dlls)
    foreach(module Core Gui Widgets Network Svg)
        if(EXISTS "${prefix}/bin/Qt6${module}.dll")
            list(APPEND qt_dlls "${prefix}/bin/Qt6${module}.dll")
        endif()
    endforeach()
    fo_windows_runtime_dlls(runtime)
    install(FILES ${qt_dlls} ${runtime} DESTINATION ${destination})
    if(CMAKE_STRIP)
        # Debian ships the runtime DLLs with their symbols (a tenth of the size without), and
        # Qt's keep their symbol tables.
        foreach(dll IN LISTS qt_dlls runtime)
            cmake_path(GET dll FILENAME name)
            install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")")
        endforeach()
    endif()
    foreach(folder IN LISTS FO_QT_PLUGIN_FOLDERS)
        if(IS_DIRECTORY "${prefix}/plugins/${folder}")
            # The offscreen and minimal platforms serve tests, not users.
            install(DIRECTORY "${prefix}/plugins/${folder}" DESTINATION ${destination}
                    FILES_MATCHING PATTERN "*.dll"
                    PATTERN "qoffscreen.dll" EXCLUDE PATTERN "qminimal.dll" EXCLUDE
                    PATTERN "qdirect2d.dll" EXCLUDE)
        endif()
    endforeach()
endfunction()
