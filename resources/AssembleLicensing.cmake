# Writes the licensing text shown from the account menu: the licence of every library the program
# contains, each under its own heading, taken from the Debian copyright files the build uses.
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

set(separator "********************************************************************************")
set(text "# Licensing Information\n\nKest Zubit contains the following open-source libraries and fonts. Their copyright notices and licences follow, each as its authors publish it.\n")
foreach(entry IN LISTS libraries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 title)
    list(GET parts 1 package)
    set(file "${DOC_DIR}/${package}/copyright")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Missing ${file}: install the Debian package ${package} (scripts/setup)")
    endif()
    file(READ "${file}" body)
    # Headings of our own only: a copyright line that starts with "#" is not one.
    string(REGEX REPLACE "(^|\n)#" "\\1 #" body "${body}")
    string(APPEND text "\n${separator}\n\n# ${title}\n\n${body}")
endforeach()
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
