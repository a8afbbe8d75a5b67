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
endif()

include(CPack)
