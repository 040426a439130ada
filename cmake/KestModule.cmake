# kest_module(<target> DEPS <targets...>)
# One static library per source folder: every .cpp/.c in the folder (recursively) is compiled,
# from the libraries' precompiled header (see Precompiled.cmake). Headers are included by their
# path from the repository root.
function(kest_module target)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARG_DEPS})
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
        kest_use_precompiled(${target} kest_library_headers)
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()
endfunction()
