# The Ansible collection plimsoll.chain (ansible/): its tarball made by ansible-galaxy
# (build/ansible/plimsoll-chain-<version>.tar.gz) and, unpacked as ansible-galaxy would install
# it, installed where Ansible finds the system's collections, so that once the package is
# installed "ansible-doc plimsoll.chain.vat_change" works. The package only suggests
# ansible-core: the collection is for the shop PCs and the controller of a chain's fleet engine.
find_program(PLIMSOLL_ANSIBLE_GALAXY ansible-galaxy)
set(PLIMSOLL_COLLECTION_SOURCE ${PROJECT_SOURCE_DIR}/ansible)
file(STRINGS ${PLIMSOLL_COLLECTION_SOURCE}/galaxy.yml version_line REGEX "^version: ")
string(REGEX REPLACE "^version: *" "" PLIMSOLL_COLLECTION_VERSION "${version_line}")
if(NOT PLIMSOLL_ANSIBLE_GALAXY)
  if(PLIMSOLL_PACKAGING)
    message(FATAL_ERROR "ansible-galaxy (the package ansible-core) is needed to build the package's collection")
  endif()
  message(STATUS "ansible-galaxy not found: the Ansible collection is not built")
  return()
endif()

set(collection_out ${CMAKE_BINARY_DIR}/ansible)
set(PLIMSOLL_COLLECTION_TARBALL ${collection_out}/plimsoll-chain-${PLIMSOLL_COLLECTION_VERSION}.tar.gz)
file(GLOB_RECURSE collection_files CONFIGURE_DEPENDS ${PLIMSOLL_COLLECTION_SOURCE}/*)
list(FILTER collection_files EXCLUDE REGEX "/(tests/output|tests/unit|__pycache__)/")
add_custom_command(OUTPUT ${PLIMSOLL_COLLECTION_TARBALL}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${collection_out}/chain ${PLIMSOLL_COLLECTION_TARBALL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${collection_out}/chain
  # Ansible refuses to start in a locale whose encoding is not UTF-8 (LC_ALL=C).
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${PLIMSOLL_ANSIBLE_GALAXY} collection build
          ${PLIMSOLL_COLLECTION_SOURCE} --output-path ${collection_out} --force >/dev/null
  COMMAND ${CMAKE_COMMAND} -E chdir ${collection_out}/chain ${CMAKE_COMMAND} -E tar xzf ${PLIMSOLL_COLLECTION_TARBALL}
  DEPENDS ${collection_files}
  COMMENT "Building the Ansible collection plimsoll.chain")
add_custom_target(plimsoll_ansible_collection ALL DEPENDS ${PLIMSOLL_COLLECTION_TARBALL})
install(DIRECTORY ${collection_out}/chain/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections/plimsoll/chain)
