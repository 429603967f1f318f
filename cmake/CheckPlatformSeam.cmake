# cmake -DROOT=<source folder> -P CheckPlatformSeam.cmake
# Fails, naming each place, when product code outside platform/ includes a POSIX
# header or calls a POSIX-only function: such code would not build for Windows, and
# what the product needs from the system belongs behind the seam in platform/.
# The companion servers, the tests, the benchmarks and the fuzz targets are
# Linux-only and may use POSIX directly.
set(product_folders app check codec core hashlist net protocol res service urlexpr urllist)
set(headers "unistd|fcntl|poll|dirent|pwd|grp|spawn|pthread|signal|termios|dlfcn|sys/[a-z_]+")
set(calls "fsync|fdatasync|mkstemp|mkostemp|mkdtemp|localtime_r|gmtime_r|readlink|signalfd|eventfd|opendir|readdir|posix_spawn|sigaction|pthread_sigmask|getpid|getuid")
set(pattern "(#[ \t]*include[ \t]*<(${headers})\\.h>)|(([^A-Za-z0-9_.>]|::)(${calls})[ \t]*\\()")

file(GLOB sources ${ROOT}/main.cpp)
foreach(folder ${product_folders})
    file(GLOB_RECURSE found ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
    list(APPEND sources ${found})
endforeach()

set(problems "")
foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "${pattern}")
    foreach(line ${lines})
        file(RELATIVE_PATH name ${ROOT} ${source})
        string(STRIP "${line}" line)
        string(APPEND problems "  ${name}: ${line}\n")
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "POSIX calls outside platform/ (move them behind platform/):\n${problems}")
endif()
list(LENGTH sources count)
message(STATUS "platform seam: ${count} product files use no POSIX header or call")
