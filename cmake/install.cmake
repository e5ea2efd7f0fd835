# What `cmake --install` puts in place (and so `make install`, which runs it,
# and the Debian package, whose debhelper runs it too): the binary, the
# manual page, the documentation in the layout of the source tree (so that
# the links between its files hold), the example site, the systemd units and
# the scripts they and the operator run.
#
# The shipped texts name the paths of the default install (prefix
# /usr/local). Installed, every one of them names the paths of the tree it
# is installed in instead, worked out from the prefix given at install time
# (`cmake --install build/release --prefix P`): see installed_text.cmake.
# The build tree's uninstall.cmake lists every file installed here and
# removes exactly those, and porch's own directories once empty.
include(GNUInstallDirs)
set(PORCH_UNITDIR lib/systemd/system CACHE STRING "systemd units: relative to the prefix, or absolute")
set(PORCH_LIBEXECDIR lib/porch CACHE STRING "the scripts the units and the operator run")
set(PORCH_DATADIR ${CMAKE_INSTALL_DATADIR}/porch)

# The scripts the units and the operator run, one a line.
set(porch_scripts
  deploy/porch-netns
  deploy/rolling-restart
  deploy/porch-report
  deploy/porch-dev
)
# The systemd units.
set(porch_units
  deploy/porch.service
  deploy/porch@.service
  deploy/porch-netns@.service
)
# The documentation, where it lies in the source tree.
set(porch_docs
  README.md
  docs/templates.md
  docs/deploy.md
  deploy/haproxy.cfg
  deploy/haproxy-edge.cfg
  deploy/haproxy-edge-transparent.conf
)
# Sections of a document that are about the source tree alone (building,
# testing, the code), left out of its installed copy, which has none of it.
set(porch_source_sections_README.md "Layout of the code" "Benchmarks")
file(GLOB_RECURSE porch_site CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/example/views/* ${CMAKE_SOURCE_DIR}/example/images/* ${CMAKE_SOURCE_DIR}/example/css/*)
list(SORT porch_site)

# Every file installed, as DIR/NAME with DIR relative to the prefix or
# absolute, for uninstall.cmake; and the directories that are porch's own.
set(porch_installed "")
set(porch_own_dirs ${CMAKE_INSTALL_DOCDIR} ${PORCH_DATADIR} ${PORCH_LIBEXECDIR})

install(TARGETS porch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
list(APPEND porch_installed ${CMAKE_INSTALL_BINDIR}/porch)

foreach(f IN LISTS porch_site)
  get_filename_component(dir ${f} DIRECTORY)
  install(FILES ${f} DESTINATION ${PORCH_DATADIR}/${dir})
  list(APPEND porch_installed ${PORCH_DATADIR}/${f})
endforeach()

# porch_install_text(SOURCE DIR [PROGRAM]): SOURCE installed in DIR under its
# own name with the paths of the install (executable with PROGRAM).
install(CODE "set(PORCH_DIRS
  [[${CMAKE_INSTALL_BINDIR}]] [[${CMAKE_INSTALL_MANDIR}]] [[${CMAKE_INSTALL_DOCDIR}]]
  [[${PORCH_DATADIR}]] [[${PORCH_LIBEXECDIR}]] [[${PORCH_UNITDIR}]])
include([[${CMAKE_CURRENT_LIST_DIR}/installed_text.cmake]])")
function(porch_install_text source dir)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "/$" "" dir ${dir})
  set(mode "")
  if(ARGN STREQUAL "PROGRAM")
    set(mode PROGRAM)
  endif()
  install(CODE "porch_write_installed([[${CMAKE_SOURCE_DIR}/${source}]] [[${dir}]] \"${mode}\"
  \"${porch_source_sections_${name}}\")")
  set(porch_installed ${porch_installed} ${dir}/${name} PARENT_SCOPE)
endfunction()

porch_install_text(docs/porch.8 ${CMAKE_INSTALL_MANDIR}/man8)
foreach(f IN LISTS porch_docs)
  get_filename_component(dir ${f} DIRECTORY)
  porch_install_text(${f} ${CMAKE_INSTALL_DOCDIR}/${dir})
endforeach()
foreach(f IN LISTS porch_units)
  porch_install_text(${f} ${PORCH_UNITDIR})
endforeach()
foreach(f IN LISTS porch_scripts)
  porch_install_text(${f} ${PORCH_LIBEXECDIR} PROGRAM)
endforeach()

string(REPLACE ";" "\n  " PORCH_INSTALLED "${porch_installed}")
string(REPLACE ";" "\n  " PORCH_OWN_DIRS "${porch_own_dirs}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in ${CMAKE_BINARY_DIR}/uninstall.cmake @ONLY)
