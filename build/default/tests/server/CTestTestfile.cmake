# CMake generated Testfile for 
# Source directory: /work/main/tests/server
# Build directory: /work/main/build/default/tests/server
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
