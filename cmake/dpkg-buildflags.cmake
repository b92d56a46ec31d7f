# A release build for Linux takes Debian's compiler and linker flags, as a Debian package's build
# would: position-independent executables, read-only relocations bound at start-up, fortified
# C library calls, stack protection. The sanitizers bring runtimes of their own that
# _FORTIFY_SOURCE gets in the way of, so their builds keep the plain flags.
# Empty follows the build type each time the build is configured, so that a tree turned from
# Release to Debug, or to a sanitizer, drops the flags again.
set(HALVORAN_DPKG_BUILDFLAGS "" CACHE STRING
    "Build with the flags dpkg-buildflags gives (hardening): ON, OFF, or empty for Linux release builds only")
if(HALVORAN_DPKG_BUILDFLAGS STREQUAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT WIN32 AND NOT HALVORAN_SANITIZE)
    set(use_dpkg_flags ON)
  else()
    set(use_dpkg_flags OFF)
  endif()
else()
  set(use_dpkg_flags ${HALVORAN_DPKG_BUILDFLAGS})
endif()
if(NOT use_dpkg_flags)
  return()
endif()
find_program(HALVORAN_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
if(NOT HALVORAN_DPKG_BUILDFLAGS_PROGRAM)
  message(STATUS "dpkg-buildflags not found: the build is not hardened (Debian package dpkg-dev)")
  return()
endif()

# bindnow is left out of dpkg's default set, so every hardening feature is asked for; a
# packager's own DEB_BUILD_MAINT_OPTIONS still has the last word. The source folder is where
# dpkg-buildflags's -ffile-prefix-map starts from.
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
            ${HALVORAN_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
  endif()
  set(dpkg_${kind} "${flags}")
endforeach()
message(STATUS "dpkg-buildflags: ${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS} | ${dpkg_LDFLAGS}")
# Ahead of the build type's own flags, as CXXFLAGS from the environment would be: -O3 stays.
# The build folder is mapped as the source folder is, so that where one builds leaves no trace.
string(PREPEND CMAKE_CXX_FLAGS "${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS} -ffile-prefix-map=${PROJECT_BINARY_DIR}=. ")
foreach(kind EXE SHARED MODULE)
  string(PREPEND CMAKE_${kind}_LINKER_FLAGS "${dpkg_LDFLAGS} ")
endforeach()
