# Additional clean files
cmake_minimum_required(VERSION 3.16)

if("${CONFIG}" STREQUAL "" OR "${CONFIG}" STREQUAL "RelWithDebInfo")
  file(REMOVE_RECURSE
  "app/window/CMakeFiles/tarnwick_window_autogen.dir/AutogenUsed.txt"
  "app/window/CMakeFiles/tarnwick_window_autogen.dir/ParseCache.txt"
  "app/window/tarnwick_window_autogen"
  )
endif()
