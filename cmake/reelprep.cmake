# reelprep, the FFmpeg front end, is built when its libraries are there: FFmpeg's libavformat,
# libavcodec, libavfilter, libswresample and libavutil, and CLI11, all found with pkg-config.
# REELFIX_BUILD_PREP=AUTO builds it when pkg-config finds them all, ON requires them, OFF leaves
# it out. A cross build never takes the build machine's own: the web and Windows builds take
# them from scripts/libraries.sh's folder.
set(REELFIX_PREP_BUILT OFF)
string(TOUPPER "${REELFIX_BUILD_PREP}" reelfix_prep_mode)
if(reelfix_prep_mode STREQUAL "AUTO")
  set(reelfix_prep_required OFF)
elseif(REELFIX_BUILD_PREP)
  set(reelfix_prep_required ON)
else()
  return()
endif()

if(EMSCRIPTEN OR (CMAKE_CROSSCOMPILING AND WIN32))
  # The web and Windows builds: FFmpeg and CLI11 as scripts/libraries.sh installs them for the
  # target, static libraries. pkg-config looks there alone: the build machine's own are no use.
  # Without that folder a Windows build leaves reelprep out (unless it is required), as a build
  # without FFmpeg does.
  set(REELFIX_PREP_PREFIX "" CACHE PATH "Where scripts/libraries.sh installed FFmpeg and CLI11")
  if(NOT EXISTS "${REELFIX_PREP_PREFIX}/lib/pkgconfig/libavformat.pc")
    if(reelfix_prep_required OR EMSCRIPTEN)
      message(FATAL_ERROR "REELFIX_PREP_PREFIX must name the folder scripts/libraries.sh prints")
    endif()
    message(STATUS "reelprep is not built: REELFIX_PREP_PREFIX names no folder of \
scripts/libraries.sh")
    return()
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} "${REELFIX_PREP_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  # pkg_check_modules keeps what it found in the cache: libraries built afresh into another
  # folder are looked up again.
  if(NOT REELFIX_PREP_PREFIX STREQUAL REELFIX_PREP_PREFIX_CHECKED)
    unset(__pkg_config_checked_REELFIX_FFMPEG CACHE)
    set(REELFIX_PREP_PREFIX_CHECKED "${REELFIX_PREP_PREFIX}" CACHE INTERNAL "")
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(REELFIX_FFMPEG REQUIRED
    libavformat>=59 libavcodec>=59 libavfilter>=8 libswscale>=6 libswresample>=4 libavutil>=57)
  add_library(PkgConfig::REELFIX_FFMPEG INTERFACE IMPORTED)
  target_include_directories(PkgConfig::REELFIX_FFMPEG INTERFACE ${REELFIX_FFMPEG_STATIC_INCLUDE_DIRS})
  target_link_libraries(PkgConfig::REELFIX_FFMPEG INTERFACE ${REELFIX_FFMPEG_STATIC_LDFLAGS})
  add_library(PkgConfig::REELFIX_CLI11 INTERFACE IMPORTED)
  target_include_directories(PkgConfig::REELFIX_CLI11 INTERFACE ${REELFIX_PREP_PREFIX}/include)
  message(STATUS "reelprep is built for ${CMAKE_SYSTEM_NAME} (FFmpeg libavformat ${REELFIX_FFMPEG_libavformat_VERSION})")
  set(REELFIX_PREP_BUILT ON)
  add_subdirectory(prep)
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  if(reelfix_prep_required)
    message(FATAL_ERROR "REELFIX_BUILD_PREP is ON, but reelprep is not built in a cross build")
  endif()
  message(STATUS "reelprep is not built in a cross build")
  return()
endif()

set(reelfix_prep_missing "")
find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  set(reelfix_prep_missing "pkg-config")
else()
  pkg_check_modules(REELFIX_FFMPEG QUIET IMPORTED_TARGET
    libavformat>=59 libavcodec>=59 libavfilter>=8 libswscale>=6 libswresample>=4 libavutil>=57)
  pkg_check_modules(REELFIX_CLI11 QUIET IMPORTED_TARGET CLI11>=2)
  if(NOT REELFIX_FFMPEG_FOUND)
    list(APPEND reelfix_prep_missing "FFmpeg's libraries (5.1 or newer)")
  endif()
  if(NOT REELFIX_CLI11_FOUND)
    list(APPEND reelfix_prep_missing "CLI11")
  endif()
endif()

if(reelfix_prep_missing)
  list(JOIN reelfix_prep_missing " and " reelfix_prep_missing)
  set(reelfix_prep_hint "on Debian or Ubuntu: apt-get install pkg-config libavformat-dev \
libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev libcli11-dev")
  if(reelfix_prep_required)
    message(FATAL_ERROR "REELFIX_BUILD_PREP is ON, but ${reelfix_prep_missing} not found (${reelfix_prep_hint})")
  endif()
  message(STATUS "reelprep is not built: ${reelfix_prep_missing} not found (${reelfix_prep_hint})")
  return()
endif()

message(STATUS "reelprep is built (FFmpeg libavformat ${REELFIX_FFMPEG_libavformat_VERSION})")
set(REELFIX_PREP_BUILT ON)
add_subdirectory(prep)
