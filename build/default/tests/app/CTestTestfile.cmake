# CMake generated Testfile for 
# Source directory: /work/main/tests/app
# Build directory: /work/main/build/default/tests/app
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/default/tests/app/tarnwick_row_store_tests[1]_include.cmake")
include("/work/main/build/default/tests/app/tarnwick_window_tests[1]_include.cmake")
