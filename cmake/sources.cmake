# The source lists of the libraries, shared by the main build and the fuzz
# build (tools/fuzz). A library is made of whole folders and a folder feeds
# one library, so a new file is picked up by where it stands. The libraries
# follow the layers (scripts/check_layers.py), lowest first.
# KIV_ROOT is the root of the source tree.

# The runtime: the core, the lexer, the host services (with the image
# back-end, runtime/host/image/), the datatypes and the evaluator. The host
# services over Qt (runtime/host/qt/) are not in it: kiv-run never loads Qt.
file(GLOB_RECURSE KIV_CORE_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/runtime/*.cpp)
list(FILTER KIV_CORE_SOURCES EXCLUDE REGEX "/runtime/host/qt/")
# The library's C++ routines (library/), one layer above the evaluator.
file(GLOB KIV_LIBRARY_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/library/*.cpp)
# Start-up (boot/; the programs' own files are in boot/programs/), the top
# layer: it initialises the runtime and registers the library's routines.
file(GLOB KIV_START_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/boot/*.cpp)
# The window-system seam, plain code under the datatypes.
file(GLOB KIV_KWS_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/view/backend/kws/*.cpp)
# The second phase: the view engine and the console.
file(GLOB KIV_VIEW_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/view/gui/*.cpp)
file(GLOB KIV_CONSOLE_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/console/*.cpp)
# The recording window system and canvas, for headless tests.
file(GLOB KIV_FAKE_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/view/backend/fake/*.cpp)
# The host services over Qt (runtime/host/qt/): the image codecs, a module
# loaded on first use, and the clipboard, which kiv installs.
set(KIV_QT_CODEC_SOURCES ${KIV_ROOT}/runtime/host/qt/image_codec_qt.cpp)
file(GLOB KIV_QT_HOST_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/runtime/host/qt/*.cpp)
list(REMOVE_ITEM KIV_QT_HOST_SOURCES ${KIV_QT_CODEC_SOURCES})
# The back-ends over Qt: the QPainter canvas and the window system over Qt
# Widgets.
file(GLOB KIV_QT_CANVAS_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/view/backend/qt/canvas/*.cpp)
file(GLOB KIV_QT_WS_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/view/backend/qt/ws/*.cpp)

# The Kiv sources start-up loads, in binding order (boot/modules.txt),
# embedded as text into KIV_BOOT_INC; KIV_BOOT_SOURCES lists them from the
# root, KIV_BOOT_PATHS whole.
file(STRINGS ${KIV_ROOT}/boot/modules.txt KIV_BOOT_SOURCES REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KIV_ROOT}/boot/modules.txt)
set(KIV_BOOT_INC ${CMAKE_BINARY_DIR}/generated/boot_sources.inc)
list(TRANSFORM KIV_BOOT_SOURCES PREPEND ${KIV_ROOT}/ OUTPUT_VARIABLE KIV_BOOT_PATHS)
string(REPLACE ";" "|" KIV_BOOT_LIST "${KIV_BOOT_SOURCES}")
add_custom_command(OUTPUT ${KIV_BOOT_INC}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${KIV_BOOT_INC} -DROOT=${KIV_ROOT}
          -DSOURCES=${KIV_BOOT_LIST} -P ${KIV_ROOT}/boot/embed_sources.cmake
  DEPENDS ${KIV_BOOT_PATHS} ${KIV_ROOT}/boot/embed_sources.cmake
  VERBATIM)
