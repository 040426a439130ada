# Patched copies of framework modules, made in the build folder when the build is configured.
#
# The patches are made against one framework release, KEST_JUCE_VERSION: an installed module that
# declares another fails the configure step, and so does a patch that does not apply exactly
# (with no fuzz and at the very lines its hunks name), so that no hunk can land in the wrong
# place unseen. A copy is made from the installed module's sources and the patches, and made
# again (the build configures itself again) whenever any of them changes: a package upgrade never
# leaves old patched sources beside new headers.
if(NOT KEST_JUCE_PATCHED_DIR)
    set(KEST_JUCE_PATCHED_DIR "${CMAKE_BINARY_DIR}/juce-patched")
endif()
find_program(KEST_PATCH_PROGRAM patch REQUIRED)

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

    # The release the installed module declares in its header.
    file(STRINGS "${dir}/${module}.h" declared REGEX "^[ \t]*version:")
    string(REGEX REPLACE "^[ \t]*version:[ \t]*([^ \t\r]*).*$" "\\1" declared "${declared}")
    if(NOT declared STREQUAL KEST_JUCE_VERSION)
        message(FATAL_ERROR "${dir} is release '${declared}' of ${module}; the build's patches of it are "
                            "made for ${KEST_JUCE_VERSION}.")
    endif()

    # Everything the copy is made from, by content: the installed module's files and the patches.
    file(GLOB_RECURSE installed LIST_DIRECTORIES true "${dir}/*")
    list(SORT installed)
    set(inputs "")
    foreach(file IN LISTS installed patches)
        if(IS_DIRECTORY "${file}")
            continue()
        endif()
        file(SHA256 "${file}" hash)
        string(APPEND inputs "${file} ${hash}\n")
    endforeach()
    string(SHA256 inputs "${inputs}")
    set(stamp "${KEST_JUCE_PATCHED_DIR}/${module}.made-from")
    set(madeFrom "")
    if(EXISTS "${stamp}" AND EXISTS "${copy}/${module}.cpp")
        file(READ "${stamp}" madeFrom)
    endif()

    if(NOT madeFrom STREQUAL inputs)
        message(STATUS "Patching a copy of ${module}")
        file(REMOVE "${stamp}")
        file(REMOVE_RECURSE "${copy}")
        file(COPY "${dir}/" DESTINATION "${copy}")
        foreach(patch IN LISTS patches)
            execute_process(
                COMMAND "${KEST_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --reject-file=- --no-backup-if-mismatch
                        -d "${KEST_JUCE_PATCHED_DIR}" -i "${patch}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
            # Hunks found at other lines than they name (an offset) are a mismatch too.
            if(failed OR said MATCHES "\\(offset -?[0-9]+ lines?\\)|with fuzz")
                file(REMOVE_RECURSE "${copy}")
                message(FATAL_ERROR "${patch} does not apply exactly to ${dir}:\n${said}")
            endif()
        endforeach()
        # The copied files keep the installed files' times, which may be older than what was
        # compiled from an earlier copy: the unity source is marked new, so it is compiled again.
        file(TOUCH "${copy}/${module}.cpp")
        file(WRITE "${stamp}" "${inputs}")
    endif()
    # A package upgrade may give the files it installs their times in the package, older than the
    # build; the folders it replaces them in are changed all the same, so the folders count too.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${dir}" ${installed} ${patches})

    list(TRANSFORM sources REPLACE "^${dir}/${module}\\.cpp$" "${copy}/${module}.cpp")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${sources}")
    set(kest_${module}_dir "${dir}" PARENT_SCOPE)
endfunction()
