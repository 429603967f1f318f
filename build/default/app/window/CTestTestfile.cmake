# CMake generated Testfile for 
# Source directory: /work/main/app/window
# Build directory: /work/main/build/default/app/window
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
