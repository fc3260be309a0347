# Where the installed program's files go, and how a program of ours is installed.
#
# PLIMSOLL_PRIVATE_LIBDIR: the backup component (libvaultline.so), which no one runs from a
# shell's PATH (/usr/lib/<multiarch>/plimsoll in the package).
set(PLIMSOLL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/plimsoll)
set(PLIMSOLL_FULL_PRIVATE_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR}/plimsoll)
set(PLIMSOLL_FULL_SBINDIR ${CMAKE_INSTALL_FULL_SBINDIR})

option(PLIMSOLL_PACKAGING "Make what the package needs besides the programs (compressed manual pages and documents)" OFF)
if(PLIMSOLL_PACKAGING)
  find_program(GZIP gzip REQUIRED)
endif()

# plimsoll_install_program(<target> [sbin]): a program an operator or support person runs,
# installed into bin (an administrator's tool into sbin). Its manual page is written by hand in
# docs/man (plimsoll_install_manual_pages).
function(plimsoll_install_program target)
  if("sbin" IN_LIST ARGN)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  else()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# The manual pages of docs/man, compressed (gzip -9n: no name, no time stamp) into their
# sections, when packaging.
function(plimsoll_install_manual_pages)
  if(NOT PLIMSOLL_PACKAGING)
    return()
  endif()
  file(GLOB pages ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
  foreach(page ${pages})
    get_filename_component(name ${page} NAME)
    string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
    set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${GZIP} -9n -c ${page} > ${out}
      DEPENDS ${page}
      COMMENT "Manual page ${name}")
    list(APPEND compressed ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(plimsoll_manual_pages ALL DEPENDS ${compressed})
endfunction()
