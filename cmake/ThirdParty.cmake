# Third-party libraries, all from Debian packages. The framework is the release its patches
# (below) are made for, and no other.
set(KEST_JUCE_VERSION 7.0.5)
find_package(JUCE ${KEST_JUCE_VERSION} EXACT CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# Framework modules compiled from patched copies made in the build folder (each patch file says
# why and how, cmake/JucePatches.cmake how the copies are made), never from the installed
# modules: the Linux window peer and the text editor, so that an idle window lets the program
# sleep, the thread pool, whose idle threads wait for work without waking, the timer thread,
# which sleeps until a timer is due, the message queue, which lets the window's input through
# between turns while messages keep coming, and the SVG reader's path parser, which stays within a
# path's text; and the Linux window peer again, so that a resizable window's size hints keep its
# size limits whenever the window is placed; and the directory iterator, which takes a file name
# that is no valid UTF-8 without writing past the end of its string.
include(${CMAKE_CURRENT_LIST_DIR}/JucePatches.cmake)

kest_patch_juce_module(juce_gui_basics juce-linux-peer-idle.patch juce-text-editor-mouse-listener.patch
                       juce-svg-path-end.patch juce-linux-size-hints-limits.patch)
kest_patch_juce_module(juce_core juce-core-thread-pool-idle.patch juce-core-millisecond-counter.patch
                       juce-core-file-names.patch)
kest_patch_juce_module(juce_events juce-events-timer-idle.patch juce-events-message-queue-turns.patch)
set(kest_gui_basics_dir "${kest_juce_gui_basics_dir}")

# JUCE is compiled once into this static library; the app, every test binary and the
# benchmarks link it.
add_library(kest_juce STATIC)
target_link_libraries(kest_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags)
set(KEST_JUCE_DEFINITIONS
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_DARK_SPLASH_SCREEN=1
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_compile_definitions(kest_juce PUBLIC ${KEST_JUCE_DEFINITIONS})
# Consumers see the module headers and the module-available flags, but not the module sources.
target_include_directories(kest_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(kest_juce INTERFACE
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_events=1
    JUCE_MODULE_AVAILABLE_juce_data_structures=1
    JUCE_MODULE_AVAILABLE_juce_graphics=1
    JUCE_MODULE_AVAILABLE_juce_gui_basics=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:DEBUG>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(kest_juce PUBLIC
    PNG::PNG JPEG::JPEG ZLIB::ZLIB PkgConfig::FREETYPE PkgConfig::FONTCONFIG
    Threads::Threads ${CMAKE_DL_LIBS} rt)
target_compile_options(kest_juce PRIVATE -w)
