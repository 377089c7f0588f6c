# One INTERFACE target carries the language level, warnings and defines of every target.
add_library(fo_settings INTERFACE)
target_compile_features(fo_settings INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_options(fo_settings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(FO_WARNINGS_AS_ERRORS)
    target_compile_options(fo_settings INTERFACE -Werror)
endif()

target_compile_definitions(fo_settings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS QT_STRICT_ITERATORS
    $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)

if(WIN32)
    # UTF-16 Windows API everywhere; never the ANSI code page.
    target_compile_definitions(fo_settings INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                     _WIN32_WINNT=0x0A00)
endif()

if(FO_SANITIZE)
    string(REPLACE ";" "," _fo_sanitizers "${FO_SANITIZE}")
    target_compile_options(fo_settings INTERFACE -fsanitize=${_fo_sanitizers} -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=all)
    target_link_options(fo_settings INTERFACE -fsanitize=${_fo_sanitizers})
    target_compile_definitions(fo_settings INTERFACE _GLIBCXX_ASSERTIONS)
    # GCC's flow analysis gives false "may be used uninitialized" reports on
    # instrumented code (its documentation warns of it).
    target_compile_options(fo_settings INTERFACE -Wno-maybe-uninitialized)
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
    # Self-contained executables: wine finds no MinGW runtime DLLs. A program that links Qt
    # (fo_use_qt_runtime) shares the runtime DLLs of Qt's own, so that one C++ runtime runs
    # in the process.
    target_link_options(fo_settings INTERFACE
        "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:FO_QT_RUNTIME>>>:-static;-static-libgcc;-static-libstdc++>")
endif()

# Marks a program that links Qt; see above.
function(fo_use_qt_runtime target)
    set_target_properties(${target} PROPERTIES FO_QT_RUNTIME ON)
endfunction()
