# Prepares what the Wine tests share: the glibc locales that give Wine its
# Russian and English regional settings (compiled into the build tree, as a
# fresh machine has none generated) and a Wine prefix of the build tree's
# own, created once with a bounded wineboot.
#
#   cmake -DWINE_ROOT=folder -DWINEBOOT=wineboot -P prepare_wine.cmake
#
# The caller's environment names the prefix (WINEPREFIX) and the locales
# (LOCPATH) inside WINE_ROOT.
cmake_minimum_required(VERSION 3.25)
foreach(locale ru_RU en_US)
  if(NOT EXISTS ${WINE_ROOT}/locales/${locale}.UTF-8/LC_NUMERIC)
    file(MAKE_DIRECTORY ${WINE_ROOT}/locales)
    execute_process(COMMAND localedef -i ${locale} -f UTF-8 ${WINE_ROOT}/locales/${locale}.UTF-8
      RESULT_VARIABLE status ERROR_VARIABLE errors)
    # localedef exits 1 for warnings about the locale sources; only a
    # missing result is a failure.
    if(NOT EXISTS ${WINE_ROOT}/locales/${locale}.UTF-8/LC_NUMERIC)
      message(FATAL_ERROR "localedef could not build ${locale}.UTF-8 (${status}): ${errors}")
    endif()
  endif()
endforeach()

# The mark is written only after a wineboot that ended well.
if(NOT EXISTS ${WINE_ROOT}/prefix-ready)
  message(STATUS "creating the Wine prefix ${WINE_ROOT}/prefix")
  execute_process(COMMAND ${WINEBOOT} --init
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output
    TIMEOUT 150)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wineboot failed (${status}): ${output}")
  endif()
  file(TOUCH ${WINE_ROOT}/prefix-ready)
endif()
message(STATUS "the Wine prefix is ready")
