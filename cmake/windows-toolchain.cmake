# The Windows cross build: the toolchain prefix's own file (mingw-w64, the posix
# thread model), plus the prefix that scripts/windows-sdk.sh builds ICU into (static,
# its data built in: no DLL), reached through its ~/.cache/tarnwick/windows-sdk-current
# link (TARNWICK_WINDOWS_ADDONS overrides).
#
# The toolchain prefix is TARNWICK_WINDOWS_SDK (a cache variable, -D on the first
# configure, or an environment variable) when set; otherwise the prebuilt archive's
# /opt/tarnwick-windows-sdk when it is unpacked, or else the prefix that
# scripts/windows-sdk-base.sh built from source (~/.cache/tarnwick/windows-sdk-base-current).
if(NOT TARNWICK_WINDOWS_SDK)
    if(DEFINED ENV{TARNWICK_WINDOWS_SDK})
        set(TARNWICK_WINDOWS_SDK "$ENV{TARNWICK_WINDOWS_SDK}")
    elseif(EXISTS /opt/tarnwick-windows-sdk/share/tarnwick-windows-sdk/mingw-w64-posix.cmake)
        set(TARNWICK_WINDOWS_SDK /opt/tarnwick-windows-sdk)
    else()
        set(TARNWICK_WINDOWS_SDK "$ENV{HOME}/.cache/tarnwick/windows-sdk-base-current")
    endif()
endif()
get_filename_component(TARNWICK_WINDOWS_SDK "${TARNWICK_WINDOWS_SDK}" REALPATH)
# try_compile projects read this file again without the cache; the environment
# carries the choice into them.
set(ENV{TARNWICK_WINDOWS_SDK} "${TARNWICK_WINDOWS_SDK}")
include("${TARNWICK_WINDOWS_SDK}/share/tarnwick-windows-sdk/mingw-w64-posix.cmake")
if(DEFINED ENV{TARNWICK_WINDOWS_ADDONS})
    set(TARNWICK_WINDOWS_ADDONS "$ENV{TARNWICK_WINDOWS_ADDONS}")
else()
    set(TARNWICK_WINDOWS_ADDONS "$ENV{HOME}/.cache/tarnwick/windows-sdk-current")
endif()
get_filename_component(TARNWICK_WINDOWS_ADDONS "${TARNWICK_WINDOWS_ADDONS}" REALPATH)
list(APPEND CMAKE_FIND_ROOT_PATH "${TARNWICK_WINDOWS_ADDONS}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${TARNWICK_WINDOWS_ADDONS}/lib/pkgconfig:${TARNWICK_WINDOWS_SDK}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
