# CMake generated Testfile for 
# Source directory: /work/main/res
# Build directory: /work/main/build/default/res
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
