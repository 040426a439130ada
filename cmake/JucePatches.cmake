# Patched copies of framework modules, made in the build folder.
if(NOT KEST_JUCE_PATCHED_DIR)
    set(KEST_JUCE_PATCHED_DIR "${CMAKE_BINARY_DIR}/juce-patched")
endif()

# kest_patch_juce_module(<module> <patch files...>): the module's unity source is compiled from a
# copy with the patches applied in order; a patch named by a relative path is a file of this
# folder. Sets kest_<module>_dir to the installed module's folder. The copies go to
# KEST_JUCE_PATCHED_DIR (by default juce-patched in the build folder).
function(kest_patch_juce_module module)
    set(patches)
    foreach(name IN LISTS ARGN)
        if(NOT IS_ABSOLUTE "${name}")
            set(name "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}")
        endif()
        list(APPEND patches "${name}")
    endforeach()
    get_target_property(sources ${module} INTERFACE_SOURCES)
    set(unity "${sources}")
    list(FILTER unity INCLUDE REGEX "/${module}/${module}\\.cpp$")
    get_filename_component(dir "${unity}" DIRECTORY)
    set(copy "${KEST_JUCE_PATCHED_DIR}/${module}")
    set(apply)
    foreach(patch IN LISTS patches)
        list(APPEND apply COMMAND patch -p1 --quiet --forward -d "${KEST_JUCE_PATCHED_DIR}" -i "${patch}")
    endforeach()
    add_custom_command(
        OUTPUT "${copy}/${module}.cpp"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${copy}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${KEST_JUCE_PATCHED_DIR}"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${dir}" "${copy}"
        ${apply}
        DEPENDS ${patches}
        COMMENT "Patching a copy of ${module}"
        VERBATIM)
    list(TRANSFORM sources REPLACE "^${dir}/${module}\\.cpp$" "${copy}/${module}.cpp")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${sources}")
    set(kest_${module}_dir "${dir}" PARENT_SCOPE)
endfunction()

