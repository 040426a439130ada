# The framework modules' patched copies (cmake/JucePatches.cmake), made by a small project of
# their own against a made-up installed module: a patch that does not apply exactly to the
# installed sources, or a module of another release, fails the configure step; a copy follows the
# installed sources as well as the patches.
#
# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator> -P <this file>
cmake_minimum_required(VERSION 3.22)

set(failures 0)
macro(fail what)
    message(SEND_ERROR "${case}: ${what}")
    math(EXPR failures "${failures} + 1")
endmacro()

set(lines "one\ntwo\nthree\nfour\nfive\nsix\nseven\n")
set(patched "one\ntwo\nthree\nFOUR\nfive\nsix\nseven\n")

# Writes the installed module (declaring `version`, its patched part holding `part`), the patch
# and the project that copies the module, and configures that; `configured` tells whether it
# worked, `output` what it said.
function(configure_probe version part)
    file(REMOVE_RECURSE "${WORK_DIR}")
    set(installed "${WORK_DIR}/installed/kest_fake")
    file(WRITE "${installed}/kest_fake.h"
        "/*\n BEGIN_JUCE_MODULE_DECLARATION\n  ID:               kest_fake\n  version:          ${version}\n END_JUCE_MODULE_DECLARATION\n*/\n")
    file(WRITE "${installed}/kest_fake.cpp" "#include \"parts/part.cpp\"\n")
    file(WRITE "${installed}/parts/part.cpp" "${part}")
    file(WRITE "${installed}/parts/other.cpp" "as installed\n")
    file(WRITE "${WORK_DIR}/fake.patch" [[
Made for the test.

--- a/kest_fake/parts/part.cpp
+++ b/kest_fake/parts/part.cpp
@@ -1,7 +1,7 @@
 one
 two
 three
-four
+FOUR
 five
 six
 seven
]])
    file(WRITE "${WORK_DIR}/project/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.22)
project(probe NONE)
set(KEST_JUCE_VERSION 7.0.5)
set(KEST_JUCE_PATCHED_DIR \"\${CMAKE_BINARY_DIR}/patched\")
add_library(kest_fake INTERFACE)
set_property(TARGET kest_fake PROPERTY INTERFACE_SOURCES \"${installed}/kest_fake.cpp\")
include(\"${SOURCE_DIR}/cmake/JucePatches.cmake\")
kest_patch_juce_module(kest_fake \"${WORK_DIR}/fake.patch\")
get_target_property(compiled kest_fake INTERFACE_SOURCES)
file(WRITE \"\${CMAKE_BINARY_DIR}/compiled.txt\" \"\${compiled}\")
add_custom_target(probe ALL DEPENDS \${compiled})
")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/project" -B "${WORK_DIR}/build" -G "${GENERATOR}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        set(configured TRUE PARENT_SCOPE)
    else()
        set(configured FALSE PARENT_SCOPE)
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

# Builds the project (configuring it again first where its inputs changed); `built` tells whether
# that worked.
function(build_probe)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        set(built TRUE PARENT_SCOPE)
    else()
        set(built FALSE PARENT_SCOPE)
        message(STATUS "${output}")
    endif()
endfunction()

set(copy "${WORK_DIR}/build/patched/kest_fake")

# The release the patch was made for: the module is compiled from the patched copy, which a
# package upgrade of the installed sources makes anew.
set(case "the release the patch was made for")
configure_probe (7.0.5 "${lines}")
if(NOT configured)
    fail ("the configure step failed:\n${output}")
else()
    build_probe()
    file(READ "${WORK_DIR}/build/compiled.txt" compiled)
    file(READ "${copy}/parts/part.cpp" part)
    if(NOT built OR NOT compiled STREQUAL "${copy}/kest_fake.cpp" OR NOT part STREQUAL patched)
        fail ("built: ${built}; compiled from ${compiled}; the patched part holds:\n${part}")
    endif()

    # As a package manager upgrades a file: the new one, with its time in the package (older
    # than the build), is put in the old one's place.
    set(case "the installed sources upgraded")
    set(upgraded "${WORK_DIR}/installed/kest_fake/parts/other.cpp")
    file(WRITE "${upgraded}.new" "upgraded\n")
    execute_process(COMMAND touch -d "2001-01-01 00:00:00" "${upgraded}.new")
    file(RENAME "${upgraded}.new" "${upgraded}")
    build_probe()
    file(READ "${copy}/parts/other.cpp" other)
    file(READ "${copy}/parts/part.cpp" part)
    if(NOT built OR NOT other STREQUAL "upgraded\n" OR NOT part STREQUAL patched)
        fail ("built: ${built}; the copy holds '${other}' where the upgrade put 'upgraded', and the patched part:\n${part}")
    endif()
endif()

# Sources a patch does not fit exactly fail the configure step, naming the patch: a line of a
# hunk's context differs (the patch would apply with fuzz), or the hunk's lines have moved (it
# would apply at an offset).
set(case "a context line differing")
configure_probe (7.0.5 "one\ntwo\nthree\nfour\nfive\nsix\nSEVEN\n")
if(configured OR NOT output MATCHES "fake\\.patch")
    fail ("configured: ${configured}\n${output}")
endif()

set(case "the lines moved")
configure_probe (7.0.5 "zero\n${lines}")
if(configured OR NOT output MATCHES "fake\\.patch")
    fail ("configured: ${configured}\n${output}")
endif()

# A module of another release fails the configure step, however well the patch fits.
set(case "another release")
configure_probe (7.0.6 "${lines}")
if(configured OR NOT output MATCHES "7\\.0\\.6")
    fail ("configured: ${configured}\n${output}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} framework patch case(s) failed")
endif()
