# Little CMS 2 for the host tool (the module links nothing of it), as the target
# varnel_lcms2. Natively Debian's liblcms2-dev. Debian has no mingw-w64 build of
# it, so for the Windows tool scripts/install-deps unpacks the source package of
# the same version into build/deps/lcms2, and its .c files become a static library
# here: third-party code, built without our warning flags.
if(CMAKE_CROSSCOMPILING OR WIN32)
  set(VARNEL_LCMS2_SOURCE ${PROJECT_SOURCE_DIR}/build/deps/lcms2 CACHE PATH
      "Little CMS's unpacked source for the Windows tool (scripts/install-deps puts it there)")
  if(NOT EXISTS ${VARNEL_LCMS2_SOURCE}/src/cmsxform.c OR NOT EXISTS ${VARNEL_LCMS2_SOURCE}/include/lcms2.h)
    message(FATAL_ERROR "The Windows tool builds Little CMS from its source, which is not in "
                        "${VARNEL_LCMS2_SOURCE}: run scripts/install-deps, which unpacks it there.")
  endif()
  file(GLOB VARNEL_LCMS2_FILES ${VARNEL_LCMS2_SOURCE}/src/*.c)
  add_library(varnel_lcms2 STATIC ${VARNEL_LCMS2_FILES})
  target_include_directories(varnel_lcms2 SYSTEM PUBLIC ${VARNEL_LCMS2_SOURCE}/include)
  target_include_directories(varnel_lcms2 PRIVATE ${VARNEL_LCMS2_SOURCE}/src)
  target_compile_options(varnel_lcms2 PRIVATE -w)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
  add_library(varnel_lcms2 INTERFACE)
  target_link_libraries(varnel_lcms2 INTERFACE PkgConfig::LCMS2)
endif()
