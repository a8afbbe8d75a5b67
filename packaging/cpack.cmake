# Packages: a .deb for Debian and Ubuntu (cpack -G DEB), a .zip for the
# Windows build (cpack -G ZIP).
set(CPACK_PACKAGE_NAME bmpwright)
set(CPACK_PACKAGE_VENDOR "The bmpwright developers")
set(CPACK_PACKAGE_CONTACT "The bmpwright developers <bmpwright@users.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert PPM, PGM, PBM and PAM images to BMP files")
set(CPACK_PACKAGE_DESCRIPTION
    "bmpwright reads one image in the portable pixmap format (plain P3 and
raw P6, samples up to 65535; PGM, PBM and PAM too) and writes the same
image as a BMP file, or every image of a stream to a file of its own. It
picks the smallest depth that holds the
image's colours (1, 4 or 8 bits with a colour map, or 24-bit truecolour),
honours a requested depth and the OS/2 header class, writes 16-bit 5-6-5,
32-bit alpha and run-length encoded files on request, checks its own byte
counts as it writes, and replaces a named output file only with a complete
image.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "bmpwright-${PROJECT_VERSION}-windows-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # bmpwright_VERSION_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # libc6 and libstdc++6, from the binary itself (dpkg-shlibdeps)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # the description: CPack puts the summary first, then the long text

  # One package a component: the command line (bmpwright), the shared
  # library (libbmpwright0), what builds with it (libbmpwright-dev) and the
  # Python module (python3-bmpwright).
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  if(TARGET bmpwright_shared)
    set(CPACK_COMPONENTS_ALL cli lib dev python)
  else()
    set(CPACK_COMPONENTS_ALL cli)
  endif()
  set(CPACK_DEBIAN_CLI_PACKAGE_NAME bmpwright)
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME libbmpwright0)
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libbmpwright-dev)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-bmpwright)
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # ldconfig by libc's trigger, as Debian's shared libraries have it
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/libbmpwright0/triggers)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libbmpwright0 (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libbmpwright0 (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  # (CPack puts the summary above each description)
  set(CPACK_COMPONENT_CLI_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_COMPONENT_LIB_DESCRIPTION "libbmpwright, the shared library: bmpwright's conversion as a call. It
converts an image in memory (pixels, or a PNM or PAM file's bytes) to a
BMP file, with the options of the bmpwright command and its messages:
the command's own reader, colour analysis, mapping and encoder.")
  set(CPACK_COMPONENT_DEV_DESCRIPTION "The development files of libbmpwright: the header libbmpwright.h, the
static library, the link to the shared library and the pkg-config file
of the library that converts an image in memory to a BMP file as the
bmpwright command converts it.")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "The Python 3 module bmpwright: bmpwright.encode(image, **options)
gives the BMP file the bmpwright command writes for a numpy array, a
Pillow image or a PNM file's bytes, through libbmpwright (ctypes); a
refusal raises with the command's message.")
endif()

include(CPack)
