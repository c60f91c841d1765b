# Install rules and the Debian package. The program lives in a folder of its own, as on
# Windows, so that its title and INI names are the documented ones (RiveZuruzid, title
# "Rivezuruzid"); /usr/bin holds links to it. The program follows the link to its folder.
#
#   cmake --install <build>            installs below / (the default prefix here)
#   cpack --config <build>/CPackConfig.cmake -G DEB
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()

set(BOOSTER_PROGRAM_DIR "opt/moks-booster")

install(TARGETS rivezuruzid RUNTIME DESTINATION ${BOOSTER_PROGRAM_DIR})
# Installed under its documented name (after the target's own install step, which strips it
# for the package).
install(CODE "
  set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BOOSTER_PROGRAM_DIR}\")
  file(RENAME \"\${folder}/rivezuruzid\" \"\${folder}/RiveZuruzid\")
")
install(TARGETS booster-crypt RUNTIME DESTINATION ${BOOSTER_PROGRAM_DIR})
if(TARGET rivezuruzid-window)
  install(TARGETS rivezuruzid-window LIBRARY DESTINATION ${BOOSTER_PROGRAM_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${BOOSTER_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/rivezuruzid.1 ${PROJECT_SOURCE_DIR}/docs/man/booster-crypt.1
        DESTINATION usr/share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/moks-booster.desktop DESTINATION usr/share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/docs/moks-booster.svg DESTINATION usr/share/icons/hicolor/scalable/apps)

# Relative links, so that they hold in any staging root as well as below /.
set(linkFolder ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${linkFolder})
file(CREATE_LINK ../../${BOOSTER_PROGRAM_DIR}/RiveZuruzid ${linkFolder}/rivezuruzid SYMBOLIC)
file(CREATE_LINK ../../${BOOSTER_PROGRAM_DIR}/booster-crypt ${linkFolder}/booster-crypt SYMBOLIC)
install(FILES ${linkFolder}/rivezuruzid ${linkFolder}/booster-crypt DESTINATION usr/bin)

set(CPACK_PACKAGE_NAME "moks-booster")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Mok's Booster team")
set(CPACK_PACKAGE_CONTACT "Mok's Booster team <booster@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "restructures the SQL Server database moks so that it runs faster")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "database")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
# What the program and booster-crypt need to run; the window's Qt libraries are only
# recommended, so that a server without a desktop runs scheduled jobs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libodbc2, unixodbc, tdsodbc")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6widgets6, libqt6gui6, libqt6core6, qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
include(CPack)
