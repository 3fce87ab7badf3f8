# Stops a package or a test run when an adapter whose program's development
# files are installed was left out of the build: the package would lack it
# while the documentation says it holds it.
#   cmake -DSKIPPED="znc;weechat" -P check_adapters.cmake
# (CPack runs it with SKIPPED set by the configure.)
if(SKIPPED)
  list(JOIN SKIPPED ", " names)
  message(FATAL_ERROR
    "not built, though their development files are installed: ${names}. "
    "Set BIOCOMPAT_BUILD_<NAME> back to AUTO (cmake --preset default -DBIOCOMPAT_BUILD_ZNC=AUTO, say) "
    "or remove the packages that hold those files.")
endif()
message(STATUS "every adapter whose development files are installed is built")
