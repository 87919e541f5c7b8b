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

# The CMYK profile taken for a document without one, compiled into the tool so that
# it needs no file beside it: Ghostscript's SWOP profile, from Debian's libgs-common.
set(VARNEL_DEFAULT_CMYK_PROFILE /usr/share/color/icc/ghostscript/default_cmyk.icc CACHE FILEPATH
    "The CMYK profile compiled into the tool for documents that carry none")
if(NOT EXISTS ${VARNEL_DEFAULT_CMYK_PROFILE})
  message(FATAL_ERROR "The default CMYK profile ${VARNEL_DEFAULT_CMYK_PROFILE} is missing: "
                      "run scripts/install-deps (it comes with Debian's libgs-common).")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARNEL_DEFAULT_CMYK_PROFILE})
file(READ ${VARNEL_DEFAULT_CMYK_PROFILE} VARNEL_PROFILE_HEX HEX)
file(SIZE ${VARNEL_DEFAULT_CMYK_PROFILE} VARNEL_PROFILE_SIZE)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," VARNEL_PROFILE_BYTES "${VARNEL_PROFILE_HEX}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
       VARNEL_PROFILE_BYTES "${VARNEL_PROFILE_BYTES}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/default_cmyk_profile.cpp CONTENT
"// Made by cmake/lcms2.cmake from @VARNEL_DEFAULT_CMYK_PROFILE@.
#include <cstddef>
namespace varnel {
extern const unsigned char kDefaultCmykProfile[];
extern const size_t kDefaultCmykProfileSize;
const unsigned char kDefaultCmykProfile[] = {
@VARNEL_PROFILE_BYTES@
};
const size_t kDefaultCmykProfileSize = @VARNEL_PROFILE_SIZE@;
}  // namespace varnel
" @ONLY)
