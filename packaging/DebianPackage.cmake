# The Debian packages, split by who installs them:
#   tarnwick          the window, its manual page, icon and desktop entry (users)
#   tarnwick-service  the maker's service, its manual page, the systemd unit and the
#                     system user it runs as, never started until the maker enables it
#   tarnwick-tools    lookup-standin, the local stand-in for the Lookup API (trials, tests)
# Each is one install component, and each holds the copyright file and the Debian
# changelog in share/doc/<package>/. lintian reports no error or warning for any of
# them, so there are no overrides. Included from the top
# CMakeLists.txt before include(CPack).

set(TARNWICK_PACKAGE_MAINTAINER "Tarnwick maintainers <maintainers@tarnwick.example>"
    CACHE STRING "Maintainer field of the Debian packages")

# The Debian revision: the package version is PROJECT_VERSION-2, and the top entry of
# packaging/changelog.Debian must name it. Revision 1 was one package holding all three
# programs; the split packages take its files over (Breaks and Replaces below).
set(CPACK_DEBIAN_PACKAGE_RELEASE 2)
set(_tarnwick_package_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian _tarnwick_changelog_top LIMIT_COUNT 1)
if(NOT _tarnwick_changelog_top MATCHES "^tarnwick \\(${_tarnwick_package_version}\\) ")
    message(FATAL_ERROR
        "packaging/changelog.Debian starts with '${_tarnwick_changelog_top}', but the package "
        "version is ${_tarnwick_package_version}: add an entry for it at the top.")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian)

set(_tarnwick_packaging_dir ${PROJECT_BINARY_DIR}/packaging)
set(_tarnwick_manual_pages tarnwick.1 tarnwick-service.8 lookup-standin.1)
foreach(page ${_tarnwick_manual_pages})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${page}.in ${_tarnwick_packaging_dir}/${page} @ONLY)
endforeach()

# Debian wants both compressed with gzip -9; -n leaves the name and time out of
# the gzip header, so that the same text always gives the same bytes.
set(_tarnwick_gzipped "")
foreach(source ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian ${_tarnwick_manual_pages})
    if(NOT IS_ABSOLUTE ${source})
        set(source ${_tarnwick_packaging_dir}/${source})
    endif()
    get_filename_component(name ${source} NAME)
    set(output ${_tarnwick_packaging_dir}/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9n -c ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
    list(APPEND _tarnwick_gzipped ${output})
endforeach()
add_custom_target(tarnwick_package_docs ALL DEPENDS ${_tarnwick_gzipped})

# component -> package name
set(_tarnwick_packages window tarnwick tarnwick_service tarnwick-service lookup_standin
    tarnwick-tools)
while(_tarnwick_packages)
    list(POP_FRONT _tarnwick_packages component package)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${_tarnwick_packaging_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()

install(FILES ${_tarnwick_packaging_dir}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT window)
install(FILES ${_tarnwick_packaging_dir}/tarnwick-service.8.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tarnwick_service)
install(FILES ${_tarnwick_packaging_dir}/lookup-standin.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT lookup_standin)
# The service's systemd unit and its system user, installed but not enabled: see
# docs/deploying.md.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tarnwick-service.service
    DESTINATION lib/systemd/system COMPONENT tarnwick_service)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tarnwick-service.sysusers
    DESTINATION lib/sysusers.d RENAME tarnwick-service.conf COMPONENT tarnwick_service)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window tarnwick_service lookup_standin)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${TARNWICK_WEBSITE}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE tarnwick)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# One paragraph each; the line breaks keep the control file's lines short.
string(CONCAT CPACK_DEBIAN_WINDOW_DESCRIPTION
    "check lists of web addresses against Google Safe Browsing\n"
    "Tarnwick loads a text file of web addresses, one a line, and looks them\n"
    "up with the Safe Browsing Lookup API. Each address is marked good, with\n"
    "the threat type that the service reports, or as a failed check; judged\n"
    "addresses are appended to result files named after their verdicts. It\n"
    "takes its request format and lookup key from its maker's service.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION net)
# Lookups go over HTTPS to public hosts, trusted through the system's CA store.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "ca-certificates")
# Not needed everywhere: Qt's SVG image plugin draws the window's own icon
# (without it the window has none; menus draw the installed SVG themselves),
# Qt's Wayland platform plugin serves sessions without X (Xwayland works
# otherwise), and xdg-open serves "Visit Url On Browser", Open Results Folder and
# the website label.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "libqt6svg6, qt6-wayland, xdg-utils")

string(CONCAT CPACK_DEBIAN_TARNWICK_SERVICE_DESCRIPTION
    "service that hands Tarnwick its request format and lookup key\n"
    "tarnwick-service answers the signed requests of installed copies of\n"
    "Tarnwick over HTTPS with the Safe Browsing request format and API key\n"
    "that they use. The package holds a systemd unit that runs it as the\n"
    "system user _tarnwick-service; the unit is neither enabled nor started\n"
    "until the maker puts the certificate and keys in place and enables it.")
set(CPACK_DEBIAN_TARNWICK_SERVICE_PACKAGE_SECTION net)
# The system user is made by systemd-sysusers, from the file in lib/sysusers.d.
set(CPACK_DEBIAN_TARNWICK_SERVICE_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers")
set(CPACK_DEBIAN_TARNWICK_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/tarnwick-service/postinst)
set(CPACK_DEBIAN_TARNWICK_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

string(CONCAT CPACK_DEBIAN_LOOKUP_STANDIN_DESCRIPTION
    "local stand-in for the Safe Browsing Lookup API (Tarnwick tools)\n"
    "lookup-standin answers Safe Browsing v4 and v5 lookups over HTTPS on\n"
    "this machine, listing Google's test pages and any threats it is given,\n"
    "and can delay, cut or break its answers on purpose. It serves trials and\n"
    "tests of Tarnwick without a real API key.")
set(CPACK_DEBIAN_LOOKUP_STANDIN_PACKAGE_SECTION devel)

# Revision 1 held every program in the package tarnwick.
set(CPACK_DEBIAN_TARNWICK_SERVICE_PACKAGE_BREAKS "tarnwick (<< 1.0.0-2)")
set(CPACK_DEBIAN_TARNWICK_SERVICE_PACKAGE_REPLACES "tarnwick (<< 1.0.0-2)")
set(CPACK_DEBIAN_LOOKUP_STANDIN_PACKAGE_BREAKS "tarnwick (<< 1.0.0-2)")
set(CPACK_DEBIAN_LOOKUP_STANDIN_PACKAGE_REPLACES "tarnwick (<< 1.0.0-2)")
