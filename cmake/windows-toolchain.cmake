# The Windows cross build: the prebuilt toolchain's file (mingw-w64, the posix
# thread model, /opt/tarnwick-windows-sdk), plus the prefix that
# scripts/windows-sdk.sh builds ICU into (static, its data built in: no DLL), reached
# through its ~/.cache/tarnwick/windows-sdk-current link (TARNWICK_WINDOWS_ADDONS
# overrides).
include(/opt/tarnwick-windows-sdk/share/tarnwick-windows-sdk/mingw-w64-posix.cmake)
if(DEFINED ENV{TARNWICK_WINDOWS_ADDONS})
    set(TARNWICK_WINDOWS_ADDONS "$ENV{TARNWICK_WINDOWS_ADDONS}")
else()
    set(TARNWICK_WINDOWS_ADDONS "$ENV{HOME}/.cache/tarnwick/windows-sdk-current")
endif()
get_filename_component(TARNWICK_WINDOWS_ADDONS "${TARNWICK_WINDOWS_ADDONS}" REALPATH)
list(APPEND CMAKE_FIND_ROOT_PATH "${TARNWICK_WINDOWS_ADDONS}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${TARNWICK_WINDOWS_ADDONS}/lib/pkgconfig:/opt/tarnwick-windows-sdk/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
