# The source lists of the libraries, shared by the main build and the fuzz
# build (tools/fuzz). A library is made of whole folders and a folder feeds
# one library, so a new file is picked up by where it stands.
# KIV_ROOT is the root of the source tree.

# The runtime library: the runtime (with the image back-end,
# runtime/host/image/), start-up (the programs' own files are in
# boot/programs/), the library's routines and the window-system seam.
file(GLOB_RECURSE KIV_CORE_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/runtime/*.cpp)
file(GLOB KIV_CORE_FOLDER_SOURCES CONFIGURE_DEPENDS
  ${KIV_ROOT}/boot/*.cpp
  ${KIV_ROOT}/library/*.cpp
  ${KIV_ROOT}/view/backend/kws/*.cpp)
list(APPEND KIV_CORE_SOURCES ${KIV_CORE_FOLDER_SOURCES})
# The second phase: the view engine and the console.
file(GLOB KIV_VIEW_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/view/gui/*.cpp)
file(GLOB KIV_CONSOLE_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/console/*.cpp)
# The recording window system and canvas, for headless tests.
file(GLOB KIV_FAKE_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/view/backend/fake/*.cpp)
# The back-ends over Qt: the image codecs (a module loaded on first use), the
# QPainter canvas and the window system over Qt Widgets.
file(GLOB KIV_QT_CODEC_SOURCES CONFIGURE_DEPENDS ${KIV_ROOT}/view/backend/qt/codec/*.cpp)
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
