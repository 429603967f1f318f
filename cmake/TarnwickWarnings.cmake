# Project-wide compiler flags: warnings (errors in CI) and sanitizers.
option(TARNWICK_WERROR "Treat compiler warnings as errors" OFF)
set(TARNWICK_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address,undefined or thread")

add_compile_options(-Wall -Wextra -Wpedantic)
if(TARNWICK_WERROR)
    add_compile_options(-Werror)
endif()

if(TARNWICK_SANITIZE)
    add_compile_options(-fsanitize=${TARNWICK_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${TARNWICK_SANITIZE})
    if(TARNWICK_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()
