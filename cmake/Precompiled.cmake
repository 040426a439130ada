# Precompiled headers. The framework's module headers, gtest and the JSON library take longer to
# parse than most of our sources take to compile, so they are parsed once per build into a
# precompiled header, which the sources start from: one for the libraries and one for the
# programs (the tests and the benchmarks), which compile their sources as position-independent
# executables. A precompiled header of the whole framework is several hundred megabytes; every
# target making one of its own would fill the disk of a small machine.
# KEST_PRECOMPILE_HEADERS=OFF builds without them, which shows a source that compiles only because
# the precompiled header brings in what it forgot to include.
option(KEST_PRECOMPILE_HEADERS "Compile the sources from precompiled third-party headers" ON)

# kest_precompile(<owner> <header>...): <owner>'s C++ sources start from a precompiled header of
# the named headers (named as in #include <...>), which other targets may share.
function(kest_precompile owner)
    if(NOT KEST_PRECOMPILE_HEADERS)
        return()
    endif()
    set(headers)
    foreach(header IN LISTS ARGN)
        list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
    endforeach()
    target_precompile_headers(${owner} PRIVATE ${headers})
    kest_hold_to_precompiled(${owner})
endfunction()

# kest_use_precompiled(<target> <owner>): <target>'s sources start from <owner>'s precompiled
# header. The compiler takes a precompiled header only when the options it is used with agree
# with those it was made with (position-independent code alike, optimisation, macros its headers
# test); where they differ it would parse the headers again, unseen, so that is an error.
function(kest_use_precompiled target owner)
    if(NOT KEST_PRECOMPILE_HEADERS)
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
    kest_hold_to_precompiled(${target})
endfunction()

# kest_hold_to_precompiled(<target>): a precompiled header the compiler will not take fails the
# build. A source that sets one of the framework's switches before it includes the framework
# (such as JUCE_GUI_BASICS_INCLUDE_XHEADERS) parses the framework itself: the precompiled header,
# made without the switch, comes before its first line and would leave the switch unseen.
function(kest_hold_to_precompiled target)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror=invalid-pch>)
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${folder}")
        file(STRINGS "${source}" switches REGEX "^[ \t]*#[ \t]*define[ \t]+JUCE_")
        if(switches)
            set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
endfunction()

# The libraries' precompiled header: the framework's modules, compiled with the options of the
# lowest library (modules/platform, whose D-Bus library brings -pthread).
if(KEST_PRECOMPILE_HEADERS)
    add_library(kest_library_headers OBJECT ${CMAKE_CURRENT_LIST_DIR}/Precompiled.cpp)
    target_link_libraries(kest_library_headers PRIVATE kest_juce PkgConfig::GIO)
    kest_precompile(kest_library_headers juce_gui_basics/juce_gui_basics.h)
endif()
