# Installation rules and the Debian packages.
#
# An installation keeps programs, driver modules and the client library in one
# program folder, TELVAR_PROGRAM_DIR (lib/qarntelvar below the prefix), where
# they find each other as in a build's bin/ folder. The commands people type
# are linked into bin/ (the engine and the service wrapper into sbin/), each
# with its manual page. A packaged build (-DTELVAR_PACKAGE=ON, see
# scripts/package.sh) installs under /usr and compiles in the default home
# /var/lib/qarntelvar, which every program and the client library use when
# TELVAR_HOME is not set.
#
# Two install components, one Debian package each:
#   server  ->  qarntelvar      engine, driver modules, service wrapper, telvarconfig,
#                               telvarsend, client library and its header, unit, examples
#   gui     ->  qarntelvar-gui  window programs and driver dialog companions (Qt);
#                               a server installs qarntelvar alone and pulls no Qt
#
# A window program or a dialog companion installs itself with one call, next
# to the add_executable/add_library that defines it:
#
#   telvar_install_gui(telvardisplay MANPAGE telvardisplay.1.scd)
#   telvar_install_gui(qx_sms_dialogs)
#
# An executable goes into the program folder with a link in bin/ and must
# bring its manual page (scdoc source, section in the file name); a module
# goes beside the driver modules. Nothing else is needed: the gui package is
# built as soon as one target is in its component.

include(GNUInstallDirs)

option(TELVAR_PACKAGE "Build for the Debian packages: /usr prefix, default home /var/lib/qarntelvar" OFF)
# The program folder below the prefix: programs, driver modules, client
# library (not the multiarch library folder: nothing here is a public library
# that the linker should find on its own).
set(TELVAR_PROGRAM_DIR "lib/qarntelvar")
if(TELVAR_PACKAGE)
  set(telvar_home_default "/var/lib/qarntelvar")
else()
  set(telvar_home_default "")
endif()
set(TELVAR_DEFAULT_HOME "${telvar_home_default}" CACHE STRING
    "Home used when TELVAR_HOME is not set (empty: the folder of the programs)")
# The engine level the installation declares in its machine hive (value
# "Version"); clients send text updates only to engines of 4.7 and later.
set(TELVAR_INSTALLED_ENGINE_VERSION "5.0")
set(TELVAR_SERVICE_USER "qarntelvar")
# The date of the release (the changelog entry in packaging/debian): manual
# pages carry it instead of the day of the build, so builds are reproducible.
set(TELVAR_RELEASE_EPOCH 1736164800)

# Programs find the client library beside themselves, in a build and when installed.
set(CMAKE_INSTALL_RPATH "$ORIGIN")

find_program(TELVAR_SCDOC scdoc)
find_program(TELVAR_GZIP gzip)

# telvar_add_manpage(<source.N.scd> COMPONENT <component>)
# Builds a manual page with scdoc into <build>/man/<name>.N.gz and installs it
# into share/man/manN. Without scdoc the page is left out (a warning says so).
function(telvar_add_manpage source)
  cmake_parse_arguments(M "" "COMPONENT" "" ${ARGN})
  get_filename_component(file ${source} NAME)
  string(REGEX MATCH "^(.+)\\.([1-8])\\.scd$" matched "${file}")
  if(NOT matched)
    message(FATAL_ERROR "manual page ${source}: name it <page>.<section>.scd")
  endif()
  set(page ${CMAKE_MATCH_1})
  set(section ${CMAKE_MATCH_2})
  if(NOT TELVAR_SCDOC OR NOT TELVAR_GZIP)
    message(WARNING "scdoc or gzip not found: manual page ${page}(${section}) is not built")
    return()
  endif()
  get_filename_component(absolute ${source} ABSOLUTE)
  set(roff ${CMAKE_BINARY_DIR}/man/${page}.${section})
  add_custom_command(OUTPUT ${roff}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TELVAR_RELEASE_EPOCH} ${TELVAR_SCDOC} < ${absolute} > ${roff}
    # -n: no name or time stamp in the archive, so builds are reproducible.
    COMMAND ${TELVAR_GZIP} -9nf ${roff}
    DEPENDS ${absolute}
    COMMENT "Manual page ${page}(${section})"
    VERBATIM)
  add_custom_target(man_${page}_${section} ALL DEPENDS ${roff}.gz)
  set_property(GLOBAL APPEND PROPERTY TELVAR_INSTALL_TARGETS man_${page}_${section})
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${M_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY TELVAR_MANPAGES ${roff}.gz)
endfunction()

# Records a component that has something to install (the packages built)
# and the targets that make it, so a packaged build makes those alone.
function(telvar_use_component component)
  set_property(GLOBAL APPEND PROPERTY TELVAR_INSTALL_COMPONENTS ${component})
  if(ARGN)
    set_property(GLOBAL APPEND PROPERTY TELVAR_INSTALL_TARGETS ${ARGN})
  endif()
endfunction()

# telvar_install_program(<target> COMPONENT <c> [LINK bin|sbin] [MANPAGE <source.N.scd>])
# The program into the program folder; with LINK a relative link to it in
# bin/ or sbin/, which needs a manual page.
function(telvar_install_program target)
  cmake_parse_arguments(P "" "COMPONENT;LINK;MANPAGE" "" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${TELVAR_PROGRAM_DIR} COMPONENT ${P_COMPONENT})
  telvar_use_component(${P_COMPONENT} ${target})
  if(P_LINK)
    if(NOT P_MANPAGE)
      message(FATAL_ERROR "${target} is linked into ${P_LINK}/ and needs a MANPAGE")
    endif()
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    install(CODE "
      set(link_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${P_LINK}\")
      file(MAKE_DIRECTORY \"\${link_dir}\")
      file(RELATIVE_PATH target_path \"\${CMAKE_INSTALL_PREFIX}/${P_LINK}\"
           \"\${CMAKE_INSTALL_PREFIX}/${TELVAR_PROGRAM_DIR}/${name}\")
      file(CREATE_LINK \"\${target_path}\" \"\${link_dir}/${name}\" SYMBOLIC)"
      COMPONENT ${P_COMPONENT})
  endif()
  if(P_MANPAGE)
    telvar_add_manpage(${P_MANPAGE} COMPONENT ${P_COMPONENT})
  endif()
endfunction()

# telvar_install_module(<target> COMPONENT <c>)
# A driver module, companion or the client library into the program folder.
function(telvar_install_module target)
  cmake_parse_arguments(P "" "COMPONENT" "" ${ARGN})
  install(TARGETS ${target}
    LIBRARY DESTINATION ${TELVAR_PROGRAM_DIR} COMPONENT ${P_COMPONENT}
    RUNTIME DESTINATION ${TELVAR_PROGRAM_DIR} COMPONENT ${P_COMPONENT})
  telvar_use_component(${P_COMPONENT} ${target})
endfunction()

# telvar_install_gui(<target> [MANPAGE <source.N.scd>])
# The one call a window program or a driver dialog companion makes.
function(telvar_install_gui target)
  cmake_parse_arguments(G "" "MANPAGE" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    telvar_install_program(${target} COMPONENT gui LINK ${CMAKE_INSTALL_BINDIR} MANPAGE ${G_MANPAGE})
  else()
    telvar_install_module(${target} COMPONENT gui)
  endif()
endfunction()

# The Debian packages of the components that have something to install,
# built by "cpack -G DEB" in a packaged build (scripts/package.sh). Called
# once, at the end of the top CMakeLists.txt, after every install rule.
macro(telvar_setup_packages)
  get_property(telvar_components GLOBAL PROPERTY TELVAR_INSTALL_COMPONENTS)
  list(REMOVE_DUPLICATES telvar_components)
  # "cmake --build . --target installables" makes what the packages hold and
  # nothing else (no tests); cpack then installs without building "all".
  get_property(telvar_install_targets GLOBAL PROPERTY TELVAR_INSTALL_TARGETS)
  add_custom_target(installables)
  if(telvar_install_targets)
    add_dependencies(installables ${telvar_install_targets})
  endif()
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ${TELVAR_PACKAGE})
  # The packages list their contents in this order; written for the checks.
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/packages.txt "")
  foreach(telvar_component IN LISTS telvar_components)
    if(telvar_component STREQUAL "server")
      file(APPEND ${CMAKE_BINARY_DIR}/packaging/packages.txt "qarntelvar\n")
    elseif(telvar_component STREQUAL "gui")
      file(APPEND ${CMAKE_BINARY_DIR}/packaging/packages.txt "qarntelvar-gui\n")
    endif()
  endforeach()
  set(CPACK_COMPONENTS_ALL ${telvar_components})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_NAME qarntelvar)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "qarnTelvar")
  set(CPACK_PACKAGE_CONTACT "qarnTelvar maintainers <maintainers@qarntelvar.org>")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Library dependencies come from dpkg-shlibdeps, as in any Debian package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)

  set(CPACK_DEBIAN_SERVER_PACKAGE_NAME qarntelvar)
  # The maintainer scripts add the system user with adduser.
  set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
  set(CPACK_COMPONENT_SERVER_DESCRIPTION
      "alarm management and dispatching engine\n\
qarnTelvar takes alarms, warnings and hints from GSM modems, serial and TCP\n\
devices, MODBUS registers, other engines over HTTP, checks of the local machine\n\
and programs that use its client library, and dispatches each one along a tree\n\
of dispatch levels to phones, devices, actuators and remote engines, recording\n\
every step in a database.\n\
.\n\
This package holds the engine and its systemd service, the driver modules, the\n\
tools telvarconfig and telvarsend, and the client library with its header.")
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
      ${CMAKE_BINARY_DIR}/packaging/debian/postinst
      ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
      ${CMAKE_BINARY_DIR}/packaging/debian/postrm)

  set(CPACK_DEBIAN_GUI_PACKAGE_NAME qarntelvar-gui)
  set(CPACK_DEBIAN_GUI_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS
      "qarntelvar (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
  set(CPACK_COMPONENT_GUI_DESCRIPTION
      "alarm management and dispatching - window programs\n\
The operator's message display, the history viewer and the properties editor\n\
of qarnTelvar, and the property dialogs of its driver modules.")
  include(CPack)
endmacro()
