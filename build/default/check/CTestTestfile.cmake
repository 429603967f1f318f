# CMake generated Testfile for 
# Source directory: /work/main/check
# Build directory: /work/main/build/default/check
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
