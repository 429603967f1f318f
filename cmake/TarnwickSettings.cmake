# The program's default settings, fixed when it is built from these cache
# variables into a generated header; the user's settings file and the command line
# change them at run time.
set(TARNWICK_SAFE_BROWSING_HOST "" CACHE STRING
    "host[:port] of the Safe Browsing Lookup API (real one: safebrowsing.googleapis.com)")
set(TARNWICK_SERVICE_HOST "" CACHE STRING "host[:port] of the maker's service")
set(TARNWICK_WEBSITE "" CACHE STRING "the maker's web address, an http:// address")
set(TARNWICK_SIGNATURE_POSITIONS "" CACHE STRING
    "ten zero-based digest positions (0-31), comma-separated, shared with tarnwick-service")
set(TARNWICK_CA_FILE "" CACHE FILEPATH
    "optional PEM file of extra trusted certificate authorities")

set(_missing "")
# The two hosts may be left empty: the lookup host is then Google's, and with no
# maker's host the program looks up with the user's own key.
foreach(var TARNWICK_WEBSITE TARNWICK_SIGNATURE_POSITIONS)
    if("${${var}}" STREQUAL "")
        list(APPEND _missing ${var})
    endif()
endforeach()
if(_missing)
    list(JOIN _missing ", " _missing_text)
    message(FATAL_ERROR
        "Tarnwick needs its built-in settings: set ${_missing_text} "
        "(for example with a preset: cmake --preset default, or --preset release "
        "with -D<VAR>=<value> for each).")
endif()

if(NOT TARNWICK_WEBSITE MATCHES "^http://")
    message(FATAL_ERROR "TARNWICK_WEBSITE must be an http:// address, not '${TARNWICK_WEBSITE}'")
endif()

string(REPLACE "," ";" _positions "${TARNWICK_SIGNATURE_POSITIONS}")
list(LENGTH _positions _count)
if(NOT _count EQUAL 10)
    message(FATAL_ERROR
        "TARNWICK_SIGNATURE_POSITIONS needs exactly ten positions, got ${_count}: "
        "'${TARNWICK_SIGNATURE_POSITIONS}'")
endif()
set(TARNWICK_SIGNATURE_POSITIONS_CXX "")
foreach(p IN LISTS _positions)
    string(STRIP "${p}" p)
    if(NOT p MATCHES "^[0-9]+$" OR p GREATER 31)
        message(FATAL_ERROR
            "TARNWICK_SIGNATURE_POSITIONS: '${p}' is not a position from 0 to 31")
    endif()
    list(APPEND TARNWICK_SIGNATURE_POSITIONS_CXX "${p}")
endforeach()
list(JOIN TARNWICK_SIGNATURE_POSITIONS_CXX ", " TARNWICK_SIGNATURE_POSITIONS_CXX)

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/tarnwick/build_settings.h @ONLY)
add_library(tarnwick_settings INTERFACE)
target_include_directories(tarnwick_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
