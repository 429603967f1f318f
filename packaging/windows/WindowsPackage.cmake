# The Windows program as it ships: the icon and version resource of tarnwick.exe
# (no console: the window) and tarnwick-cli.exe (a console program for --check), and
# the package-windows target, which lays out the program folder and makes the NSIS
# installer Tarnwick-<version>-setup.exe and the portable
# Tarnwick-<version>-windows-x64.zip from it. Included from the top-level
# CMakeLists.txt for Windows builds only.
find_program(TARNWICK_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TARNWICK_MAKENSIS makensis REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(TARNWICK_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
find_program(TARNWICK_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)

set(windows_dir "${CMAKE_CURRENT_LIST_DIR}")
set(windows_out "${CMAKE_BINARY_DIR}/windows-package")
file(MAKE_DIRECTORY "${windows_out}")

# The icon from res/tarnwick.svg, at the sizes Explorer, the taskbar and the title
# bar ask for.
set(TARNWICK_ICO "${windows_out}/tarnwick.ico")
set(icon_pngs "")
foreach(size 16 24 32 48 64 256)
    list(APPEND icon_pngs "${windows_out}/tarnwick-${size}.png")
    add_custom_command(OUTPUT "${windows_out}/tarnwick-${size}.png"
        COMMAND "${TARNWICK_RSVG_CONVERT}" -w ${size} -h ${size}
                -o "${windows_out}/tarnwick-${size}.png" "${CMAKE_SOURCE_DIR}/res/tarnwick.svg"
        DEPENDS "${CMAKE_SOURCE_DIR}/res/tarnwick.svg" VERBATIM)
endforeach()
add_custom_command(OUTPUT "${TARNWICK_ICO}"
    COMMAND "${Python3_EXECUTABLE}" "${windows_dir}/make_ico.py" "${TARNWICK_ICO}" ${icon_pngs}
    DEPENDS ${icon_pngs} "${windows_dir}/make_ico.py" VERBATIM)
add_custom_target(tarnwick_windows_icon DEPENDS "${TARNWICK_ICO}")

set(TARNWICK_MANIFEST "${windows_dir}/tarnwick.exe.manifest")
function(tarnwick_windows_resources target description)
    set(TARNWICK_EXE_NAME "${target}")
    set(TARNWICK_FILE_DESCRIPTION "${description}")
    set(rc "${windows_out}/${target}.rc")
    configure_file("${windows_dir}/tarnwick.rc.in" "${rc}" @ONLY)
    set_source_files_properties("${rc}" PROPERTIES
        OBJECT_DEPENDS "${TARNWICK_ICO};${TARNWICK_MANIFEST}")
    target_sources(${target} PRIVATE "${rc}")
    add_dependencies(${target} tarnwick_windows_icon)
endfunction()

# The window: a GUI program, so that no console opens beside it.
set_target_properties(tarnwick PROPERTIES WIN32_EXECUTABLE ON)
tarnwick_windows_resources(tarnwick "Tarnwick bulk URL checker")

# The command line: the same program as a console one, so that cmd waits for it,
# prints its output in place, reads a key from standard input and gets its exit code.
add_executable(tarnwick-cli "${CMAKE_SOURCE_DIR}/main.cpp")
target_link_libraries(tarnwick-cli PRIVATE tarnwick_app)
tarnwick_windows_resources(tarnwick-cli "Tarnwick bulk URL checker (command line)")

# Where the DLLs come from: the add-ons' prefix, the prebuilt toolchain,
# and mingw-w64's runtime (libstdc++, libgcc, winpthread).
get_filename_component(windows_gcc_lib "${CMAKE_CXX_COMPILER}" DIRECTORY)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE windows_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(windows_libstdcxx_dir "${windows_libstdcxx}" DIRECTORY)
set(windows_search
    "${TARNWICK_WINDOWS_ADDONS}/bin"
    "/opt/tarnwick-windows-sdk/bin"
    "${windows_libstdcxx_dir}"
    "/usr/x86_64-w64-mingw32/lib")
set(windows_plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll
    imageformats/qico.dll)

set(windows_stage_name "Tarnwick-${PROJECT_VERSION}-windows-x64")
set(TARNWICK_STAGE "${windows_out}/${windows_stage_name}")
set(TARNWICK_SETUP "${CMAKE_BINARY_DIR}/Tarnwick-${PROJECT_VERSION}-setup.exe")
set(windows_zip "${CMAKE_BINARY_DIR}/${windows_stage_name}.zip")
configure_file("${windows_dir}/tarnwick.nsi.in" "${windows_out}/tarnwick.nsi" @ONLY)

string(REPLACE ";" "|" windows_search_arg "${windows_search}")
string(REPLACE ";" "|" windows_plugins_arg "${windows_plugins}")
add_custom_command(OUTPUT "${TARNWICK_SETUP}" "${windows_zip}"
    COMMAND "${CMAKE_COMMAND}" -D "STAGE=${TARNWICK_STAGE}"
            -D "PROGRAMS=$<TARGET_FILE:tarnwick>|$<TARGET_FILE:tarnwick-cli>"
            -D "SEARCH=${windows_search_arg}"
            -D "PLUGIN_DIR=/opt/tarnwick-windows-sdk/plugins"
            -D "PLUGINS=${windows_plugins_arg}"
            -D "EXTRA=${CMAKE_SOURCE_DIR}/README.md"
            -D "OBJDUMP=${TARNWICK_MINGW_OBJDUMP}" -D "STRIP=${TARNWICK_MINGW_STRIP}"
            -P "${windows_dir}/DeployWindows.cmake"
    COMMAND "${TARNWICK_MAKENSIS}" -V2 -NOCD "${windows_out}/tarnwick.nsi"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${windows_zip}"
    COMMAND "${CMAKE_COMMAND}" -E chdir "${windows_out}"
            "${CMAKE_COMMAND}" -E tar cf "${windows_zip}" --format=zip "${windows_stage_name}"
    DEPENDS tarnwick tarnwick-cli "${windows_out}/tarnwick.nsi" "${TARNWICK_ICO}"
            "${windows_dir}/DeployWindows.cmake"
    COMMENT "Laying out the program folder, the installer and the zip"
    VERBATIM)
add_custom_target(package-windows DEPENDS "${TARNWICK_SETUP}" "${windows_zip}")

# The installer installs, runs and uninstalls under Wine, and the zip's program runs
# from where it is unpacked (scripts/test-windows-installer.sh); the fixture builds
# them first when the build has not.
add_test(NAME package_windows_build
         COMMAND "${CMAKE_COMMAND}" --build "${CMAKE_BINARY_DIR}" --target package-windows)
set_tests_properties(package_windows_build PROPERTIES FIXTURES_SETUP windows_package
                     TIMEOUT 600 LABELS "windows-package")
add_test(NAME windows_installer_and_zip
         COMMAND "${CMAKE_SOURCE_DIR}/scripts/test-windows-installer.sh"
                 "${TARNWICK_SETUP}" "${windows_zip}" "${PROJECT_VERSION}")
set_tests_properties(windows_installer_and_zip PROPERTIES FIXTURES_REQUIRED windows_package
                     TIMEOUT 300 LABELS "windows-package")
