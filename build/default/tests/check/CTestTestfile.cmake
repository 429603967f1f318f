# CMake generated Testfile for 
# Source directory: /work/main/tests/check
# Build directory: /work/main/build/default/tests/check
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/default/tests/check/tarnwick_verdict_tests[1]_include.cmake")
