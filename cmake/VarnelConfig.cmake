# find_package(Varnel) for a host written in C or C++. It gives three targets:
#   Varnel::Header  include/varnel.h (and, natively, the library dlopen needs):
#                   link it to a host, target_link_libraries(host PRIVATE Varnel::Header)
#   Varnel::Varnel  the module, Varnel.so or Varnel.dll: a module is loaded by file
#                   name, never linked; $<TARGET_FILE:Varnel::Varnel> is its path,
#                   to copy beside the host or to load from where it is
#   Varnel::varnel  the host tool
# The paths are found from this file's place, so the installed tree may be moved.
include(${CMAKE_CURRENT_LIST_DIR}/VarnelTargets.cmake)
