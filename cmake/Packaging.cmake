# The Debian package of Plimsoll, made by CPack (./package.sh). The programs and the backup
# component bring their own install() rules (plimsoll_install_program, the private library
# folder); here: the desktop entry, the icon, the documents and the maintainer scripts.
set(PLIMSOLL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PLIMSOLL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/plimsoll)   # the package's name, in lower case

install(FILES ${PLIMSOLL_PACKAGING_DIR}/plimsoll.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PLIMSOLL_PACKAGING_DIR}/plimsoll.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PLIMSOLL_PACKAGING_DIR}/copyright DESTINATION ${PLIMSOLL_DOCDIR})
# The machine's run lock folder, made at every boot (and by the postinst now): root:plimsoll, 1770.
install(FILES ${PLIMSOLL_PACKAGING_DIR}/plimsoll.tmpfiles DESTINATION lib/tmpfiles.d RENAME plimsoll.conf)
plimsoll_install_manual_pages()
# The units of a roll-out at its moment (plimsoll-schedule enables one timer per roll-out).
configure_file(${PLIMSOLL_PACKAGING_DIR}/systemd/plimsoll-apply@.service.in
  ${CMAKE_BINARY_DIR}/packaging/systemd/plimsoll-apply@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/systemd/plimsoll-apply@.service
  ${PLIMSOLL_PACKAGING_DIR}/systemd/plimsoll-apply@.timer
  DESTINATION lib/systemd/system)

if(PLIMSOLL_PACKAGING)
  # Documents in /usr/share/doc/plimsoll are compressed (gzip -9n: no name, no time stamp).
  set(docs ${CMAKE_BINARY_DIR}/packaging/doc)
  foreach(doc README.md:${PROJECT_SOURCE_DIR}/README.md changelog:${PLIMSOLL_PACKAGING_DIR}/changelog)
    string(REPLACE ":" ";" pair ${doc})
    list(GET pair 0 name)
    list(GET pair 1 source)
    add_custom_command(OUTPUT ${docs}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${docs}
      COMMAND ${GZIP} -9n -c ${source} > ${docs}/${name}.gz
      DEPENDS ${source}
      COMMENT "Compressing ${name}")
    list(APPEND compressed ${docs}/${name}.gz)
  endforeach()
  add_custom_target(plimsoll_docs ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${PLIMSOLL_DOCDIR})
endif()

# The maintainer scripts, with the installed paths filled in.
foreach(script postinst prerm postrm)
  configure_file(${PLIMSOLL_PACKAGING_DIR}/${script}.in ${CMAKE_BINARY_DIR}/packaging/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND PLIMSOLL_MAINTAINER_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plimsoll)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Plimsoll developers")
set(PLIMSOLL_MAINTAINER "Plimsoll maintainers <maintainers@plimsoll.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${PLIMSOLL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PLIMSOLL_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # plimsoll_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VAT rate change for the Norvane (NV32) back office")
# The synopsis is the summary above; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Plimsoll opens the shop's Firebird database named by the back-office
product's registry settings, shows the department hierarchy with check boxes
and the products of each node, and moves what the operator ticks to the new
VAT code in one transaction, after a verified backup of the database.
.
The package holds the program, its backup component (registered in the
machine-wide registry hive /var/lib/plimsoll/registry/HKLM.reg, which
members of the group plimsoll may change), a desktop menu entry, and the
Ansible collection plimsoll.chain, with which a chain rolls a change out to
its shops' PCs.")
# The libraries the binaries link (dpkg-shlibdeps: Qt 6, the Firebird client library libfbclient2
# ...), and what runs beside them: the embedded Firebird engine that the client library loads for
# local databases and for reading every backup back, and adduser for the group. A Firebird server
# is the usual way to reach a shop's database, but not the only one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, firebird3.0-server-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server")
# ansible-core: the collection plimsoll.chain, for a chain that rolls changes out through Ansible.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-utils, ansible-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PLIMSOLL_MAINTAINER_SCRIPTS})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
