# Collects the copyright files of every library the program contains, as the build uses them,
# into one file built into the program; the licensing text of the account menu is made readable
# from it when shown (app/LicensingText). Each library's record is the character 0x1E, its title,
# a line break, then its Debian copyright file as it stands.
#   cmake -DOUTPUT=<file> -DDOC_DIR=/usr/share/doc -P AssembleLicensing.cmake
set(libraries
    "JUCE|juce-modules-source"
    "libcurl|libcurl4"
    "nghttp2|libnghttp2-14"
    "zlib|zlib1g"
    "libpng|libpng16-16"
    "libjpeg-turbo (the Independent JPEG Group's JPEG software)|libjpeg62-turbo"
    "FreeType|libfreetype6"
    "libwebp|libwebp7"
    "JSON for Modern C++ (nlohmann-json)|nlohmann-json3-dev"
    "Inter typeface|fonts-inter")

string(ASCII 30 record_start)
set(text "")
foreach(entry IN LISTS libraries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 title)
    list(GET parts 1 package)
    set(file "${DOC_DIR}/${package}/copyright")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Missing ${file}: install the Debian package ${package} (scripts/setup)")
    endif()
    file(READ "${file}" body)
    string(APPEND text "${record_start}${title}\n${body}")
endforeach()
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
