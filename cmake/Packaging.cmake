# What `cmake --install` lays out beside the programs (their own rules are in src/app and
# src/cli), and the Debian package CPack makes from it (scripts/package):
#   bin/kestrinseo, bin/kestrinseo-cli
#   lib/kestrinseo/libkestrin_browser_pane.so   the browser panes, which the window looks for there
#   share/applications/kestrinseo.desktop
#   share/icons/hicolor/scalable/apps/kestrinseo.svg
#   share/doc/kestrinseo/README.md
# The package's Depends come from the shared libraries the installed files actually use
# (dpkg-shlibdeps), so they follow whatever Qt, libcurl and ICU the build machine has.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrinseo.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrinseo.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/kestrinseo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrinseo)
set(CPACK_PACKAGE_VENDOR "KestrinSEO")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client for the KestrinSEO article rewriting services")
set(CPACK_PACKAGE_DESCRIPTION "A desktop window and a command-line tool that send articles and whole \
text files to the KestrinSEO rewriting services and write back what they answer.")
set(CPACK_PACKAGE_CONTACT "KestrinSEO developers <dev@kestrinseo.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped: no debugging data, and with it no path of the build tree, goes into the package.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kestrinseo_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The browser engine's helper process is started, not linked, so dpkg-shlibdeps cannot see
# it, nor Qt's translations, which the window loads for its standard dialogs, nor libcurl,
# libcrypto and libjpeg, which the window opens at their first use (src/app/CMakeLists.txt;
# the command-line tool links the first two, nothing links libjpeg); the window's Chinese
# texts want a CJK font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6webenginecore6-bin, qt6-translations-l10n, libqt6svg6, libcurl4, libssl3, libjpeg62-turbo")
# xdg-utils opens the save folder and the product site (打开保存目录, 点击进入).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, xdg-utils")
include(CPack)

# The package test: builds the package, unpacks it into a scratch root and runs both programs
# from there (tests/package/package_test.sh).
if(KESTRIN_BUILD_TESTS AND KESTRIN_BUILD_GUI AND NOT WIN32)
  add_test(NAME package_test
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
  set_tests_properties(package_test PROPERTIES LABELS package TIMEOUT 600 RUN_SERIAL ON)
endif()
