# Installation and the Debian package.
#
#   <prefix>/lib/tavro/tavro                the executable, with the deferred module and the
#   <prefix>/lib/tavro/tavro-deferred.so    helper scripts beside it, where it looks for them
#   <prefix>/lib/tavro/*.py
#   <prefix>/bin/tavro                      a symbolic link to ../lib/tavro/tavro
#   <prefix>/share/man/man1/tavro.1.gz
#   <prefix>/share/doc/tavro/               README.md, copyright, changelog.gz
#
# The program resolves its own path through the link, so the scripts and the module are
# found wherever the prefix is.

set(tavro_private_dir lib/tavro)

# Manual pages and changelogs are installed compressed (Debian policy); the build makes
# both so that `cmake --install` has them after `make build`.
function(tavro_gzip source target)
  get_filename_component(plain ${target} NAME_WLE)
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${CMAKE_BINARY_DIR}/${plain}
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/${plain}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
endfunction()
set(tavro_man_page ${CMAKE_BINARY_DIR}/tavro.1.gz)
set(tavro_changelog ${CMAKE_BINARY_DIR}/changelog.gz)
tavro_gzip(docs/tavro.1 ${tavro_man_page})
tavro_gzip(packaging/changelog ${tavro_changelog})
add_custom_target(tavro_install_files DEPENDS ${tavro_man_page} ${tavro_changelog})
add_dependencies(tavro tavro_install_files)

install(TARGETS tavro RUNTIME DESTINATION ${tavro_private_dir})
install(TARGETS tavro_deferred LIBRARY DESTINATION ${tavro_private_dir})
install(FILES ${tavro_scripts} DESTINATION ${tavro_private_dir})
install(CODE [[
  set(bin_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(MAKE_DIRECTORY "${bin_dir}")
  file(REMOVE "${bin_dir}/tavro")
  file(CREATE_LINK ../lib/tavro/tavro "${bin_dir}/tavro" SYMBOLIC)
  message(STATUS "Installing: ${bin_dir}/tavro -> ../lib/tavro/tavro")
]])
install(FILES ${tavro_man_page} DESTINATION share/man/man1)
install(FILES README.md packaging/copyright ${tavro_changelog} DESTINATION share/doc/tavro)

# `make package`: a .deb of the same files under /usr. Library dependencies come from
# dpkg-shlibdeps (the deferred module's included); the programs tavro starts are named.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_VERSION ${TAVRO_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavro developers <developers@tavro.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion of the Tavro platform for simulator developers")
set(CPACK_PACKAGE_DESCRIPTION "From a project directory, tavro launches sandbox VMs on the Tavro
platform, prepares SSH access to them, pushes the working tree to the
platform's git Hub and starts its services on the VM, snapshots the VM
and cleans everything up again. Run without arguments it opens a
full-screen terminal interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://app.tavro.dev")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, openssh-client, proxytunnel")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
include(CPack)
