# Where the installed program's files go, and how a program of ours is installed.
#
# PLIMSOLL_PRIVATE_LIBDIR: the backup component (libvaultline.so) and plimsoll-regsvr, which no
# one runs from a shell's PATH (/usr/lib/<multiarch>/plimsoll in the package).
set(PLIMSOLL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/plimsoll)
set(PLIMSOLL_FULL_PRIVATE_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR}/plimsoll)

option(PLIMSOLL_PACKAGING "Make what the package needs besides the programs (manual pages, compressed documents)" OFF)
if(PLIMSOLL_PACKAGING)
  find_program(HELP2MAN help2man REQUIRED)
  find_program(GZIP gzip REQUIRED)
endif()

# plimsoll_install_program(<target> <one-line description>): a program an operator or support
# person runs, installed into bin with a manual page made from its --help (when packaging).
function(plimsoll_install_program target description)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT PLIMSOLL_PACKAGING)
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${description} --version-string=${PROJECT_VERSION}
            --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
