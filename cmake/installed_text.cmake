# Run by `cmake --install` (install.cmake includes it): installs the texts
# that name installed paths (documents, units, the manual page, scripts) with
# the paths of the tree being installed. The shipped texts name those of the
# default install, /usr/local/bin/porch and so on, and the source tree's
# build/release/porch; each becomes the path where that file goes now.
#
# PORCH_DIRS holds, in this order, the directories of the binary, the manual
# pages, the documents, the example site's parent, the scripts and the units,
# each relative to the prefix or absolute.
foreach(dir IN LISTS PORCH_DIRS)
  if(IS_ABSOLUTE "${dir}")
    list(APPEND porch_full "${dir}")
  else()
    list(APPEND porch_full "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
endforeach()
list(GET porch_full 0 porch_bindir)
list(GET porch_full 1 porch_mandir)
list(GET porch_full 2 porch_docdir)
list(GET porch_full 3 porch_datadir)
list(GET porch_full 4 porch_libexecdir)
list(GET porch_full 5 porch_unitdir)
# Pairs: a path as the shipped texts write it, and where it is installed.
set(porch_paths
  /usr/local/bin/porch ${porch_bindir}/porch
  build/release/porch ${porch_bindir}/porch
  /usr/local/share/man ${porch_mandir}
  /usr/local/share/doc/porch ${porch_docdir}
  /usr/local/share/porch ${porch_datadir}
  /usr/local/lib/porch ${porch_libexecdir}
  /usr/local/lib/systemd/system ${porch_unitdir}
)

# porch_write_installed(SOURCE DIR MODE SECTIONS): SOURCE, with its paths set
# and the Markdown sections titled SECTIONS (## headings) left out, as
# DIR/NAME under DESTDIR; executable when MODE is PROGRAM.
function(porch_write_installed source dir mode sections)
  file(READ "${source}" text)
  set(pairs ${porch_paths})
  while(pairs)
    list(POP_FRONT pairs from to)
    string(REPLACE "${from}" "${to}" text "${text}")
  endwhile()
  foreach(section IN LISTS sections)
    string(FIND "${text}" "\n## ${section}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${source} has no section \"${section}\" to leave out")
    endif()
    string(SUBSTRING "${text}" 0 ${at} head)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${text}" ${at} -1 tail)
    string(FIND "${tail}" "\n## " next)
    if(next EQUAL -1)
      set(tail "")
    else()
      string(SUBSTRING "${tail}" ${next} -1 tail)
    endif()
    set(text "${head}${tail}")
  endforeach()

  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  get_filename_component(name "${source}" NAME)
  set(dest "$ENV{DESTDIR}${dir}/${name}")
  message(STATUS "Installing: ${dest}")
  file(WRITE "${dest}" "${text}")
  set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(mode STREQUAL "PROGRAM")
    list(APPEND permissions OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  endif()
  file(CHMOD "${dest}" PERMISSIONS ${permissions})
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${dest}" PARENT_SCOPE)
endfunction()
