# What the Debian package holds beside the programs: the copyright file and
# the Debian changelog in share/doc/tarnwick/, and tarnwick's manual page.
# Included from the top CMakeLists.txt before include(CPack).

# The changelog's newest entry names the package version that cpack builds; a
# new project version or Debian revision needs a new entry first.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian _tarnwick_changelog_top LIMIT_COUNT 1)
set(_tarnwick_package_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT _tarnwick_changelog_top MATCHES "^tarnwick \\(${_tarnwick_package_version}\\) ")
    message(FATAL_ERROR
        "packaging/changelog.Debian starts with '${_tarnwick_changelog_top}', but the package "
        "version is ${_tarnwick_package_version}: add an entry for it at the top.")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian)

set(_tarnwick_packaging_dir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnwick.1.in ${_tarnwick_packaging_dir}/tarnwick.1 @ONLY)

# Debian wants both compressed with gzip -9; -n leaves the name and time out of
# the gzip header, so that the same text always gives the same bytes.
set(_tarnwick_gzipped "")
foreach(source ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian ${_tarnwick_packaging_dir}/tarnwick.1)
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

install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${_tarnwick_packaging_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnwick)
install(FILES ${_tarnwick_packaging_dir}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
