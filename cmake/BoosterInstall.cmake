# Install rules and the Debian packages: moks-booster (component "program": the program,
# booster-crypt, the settings, manual pages, guide and systemd units; no Qt) and
# moks-booster-window (component "window": the Qt window module), so
# that a server without a desktop installs the program without Qt. The program lives in a
# folder of its own, as on
# Windows, so that its title and INI names are the documented ones (RiveZuruzid, title
# "Rivezuruzid"); /usr/bin holds links to it. The program follows the link to its folder.
# As an add-on package it keeps its settings in /etc/opt/moks-booster (conffiles, linked
# beside the program, where it reads them) and the reports of root runs in
# /var/opt/moks-booster (made by the package's postinst, removed on purge).
#
#   cmake --install <build>            installs both below / (the default prefix here)
#   cpack --config <build>/CPackConfig.cmake -G DEB    (scripts/package)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()

set(BOOSTER_PROGRAM_DIR "opt/moks-booster")
set(BOOSTER_SETTINGS_DIR "etc/opt/moks-booster")
set(BOOSTER_DOC_DIR "usr/share/doc/moks-booster")
set(BOOSTER_WINDOW_DOC_DIR "usr/share/doc/moks-booster-window")
set(debianSources ${PROJECT_SOURCE_DIR}/docs/debian)
set(staged ${CMAKE_BINARY_DIR}/install-staged)
file(MAKE_DIRECTORY ${staged})

install(TARGETS rivezuruzid RUNTIME DESTINATION ${BOOSTER_PROGRAM_DIR} COMPONENT program)
# Installed under its documented name (after the target's own install step, which strips it
# for the package).
install(CODE "
  set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BOOSTER_PROGRAM_DIR}\")
  file(RENAME \"\${folder}/rivezuruzid\" \"\${folder}/RiveZuruzid\")
" COMPONENT program)
install(TARGETS booster-crypt RUNTIME DESTINATION ${BOOSTER_PROGRAM_DIR} COMPONENT program)

# The sample settings: the Windows samples in UTF-8 with Unix line ends and program names.
# The program INI will hold logins: the postinst keeps others from reading it.
foreach(ini RiveZuruzid.ini COMMONS.ini)
  execute_process(
    COMMAND sh -c "iconv -f CP1252 -t UTF-8 | tr -d '\\r' | sed 's/\\.exe\\b//g'"
    INPUT_FILE ${PROJECT_SOURCE_DIR}/docs/windows/${ini}
    OUTPUT_FILE ${staged}/${ini}
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/windows/${ini})
endforeach()
install(FILES ${staged}/RiveZuruzid.ini ${staged}/COMMONS.ini DESTINATION ${BOOSTER_SETTINGS_DIR}
        COMPONENT program)

# Manual pages and the changelog compressed as Debian has them, without a time stamp.
foreach(source docs/man/rivezuruzid.1 docs/man/booster-crypt.1 docs/debian/changelog)
  get_filename_component(name ${source} NAME)
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${source}
                  OUTPUT_FILE ${staged}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
endforeach()
install(FILES ${staged}/rivezuruzid.1.gz ${staged}/booster-crypt.1.gz DESTINATION usr/share/man/man1
        COMPONENT program)

install(FILES ${staged}/changelog.gz ${debianSources}/copyright ${PROJECT_SOURCE_DIR}/docs/guide.md
              ${PROJECT_SOURCE_DIR}/docs/window.png ${PROJECT_SOURCE_DIR}/docs/window-running.png
              ${PROJECT_SOURCE_DIR}/docs/error-dialog.png ${PROJECT_SOURCE_DIR}/docs/window-windows.png
              ${PROJECT_SOURCE_DIR}/docs/window-windows-running.png
        DESTINATION ${BOOSTER_DOC_DIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/docs/systemd/moks-booster.service
              ${PROJECT_SOURCE_DIR}/docs/systemd/moks-booster.timer
        DESTINATION ${BOOSTER_DOC_DIR}/examples COMPONENT program)

# The desktop entry stays with the command it starts (lintian wants that command in the same
# package), though only the window package gives it a window.
install(FILES ${PROJECT_SOURCE_DIR}/docs/moks-booster.desktop DESTINATION usr/share/applications
        COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/docs/moks-booster.svg DESTINATION usr/share/icons/hicolor/scalable/apps
        COMPONENT program)

# The window: the module beside the program, where the program looks for it.
if(TARGET rivezuruzid-window)
  install(TARGETS rivezuruzid-window LIBRARY DESTINATION ${BOOSTER_PROGRAM_DIR} COMPONENT window)
endif()
install(FILES ${staged}/changelog.gz ${debianSources}/copyright DESTINATION ${BOOSTER_WINDOW_DOC_DIR}
        COMPONENT window)

# The links cross top folders (/usr/bin to /opt, /opt to /etc) and are absolute, as Debian
# wants such links.
set(linkFolder ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${linkFolder})
file(CREATE_LINK /${BOOSTER_PROGRAM_DIR}/RiveZuruzid ${linkFolder}/rivezuruzid SYMBOLIC)
file(CREATE_LINK /${BOOSTER_PROGRAM_DIR}/booster-crypt ${linkFolder}/booster-crypt SYMBOLIC)
install(FILES ${linkFolder}/rivezuruzid ${linkFolder}/booster-crypt DESTINATION usr/bin COMPONENT program)
foreach(ini RiveZuruzid.ini COMMONS.ini)
  file(CREATE_LINK /${BOOSTER_SETTINGS_DIR}/${ini} ${linkFolder}/${ini} SYMBOLIC)
  install(FILES ${linkFolder}/${ini} DESTINATION ${BOOSTER_PROGRAM_DIR} COMPONENT program)
endforeach()

set(CPACK_PACKAGE_NAME "moks-booster")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Mok's Booster maintainers")
set(CPACK_PACKAGE_CONTACT "Mok's Booster maintainers <maintainers@users.noreply.c-seed-ce7567c4.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(TARGET rivezuruzid-window)
  set(CPACK_COMPONENTS_ALL program window)
else()
  set(CPACK_COMPONENTS_ALL program)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "database")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")

# Each description's first line is the package's summary.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME "moks-booster")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "restructures the SQL Server database moks so that it runs faster
Mok's Booster moves the table TBLPROTOKOLLSUMMENWT of the database moks into
a new database with the indexes the application needs, leaves a synonym in
its place and keeps the rights of the application's login. It checks the
server first, runs unattended from a schedule, and writes a report and an
error file of each run.
.
The program talks to SQL Server 2005 or later through unixODBC and the
FreeTDS driver. booster-crypt makes the stored form of the logins kept in
the settings file. The window is in the package moks-booster-window.")
# What the program and booster-crypt need to run: the driver manager library and the driver;
# passwd for the account of scheduled runs, which the postinst makes. The isql tools help an
# administrator try a connection.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libodbc2, tdsodbc, passwd")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "moks-booster-window, unixodbc, freetds-bin")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
    ${debianSources}/conffiles ${debianSources}/postinst ${debianSources}/postrm)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME "moks-booster-window")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION "database")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "window of Mok's Booster, the restructuring of the database moks
The Qt module that shows Mok's Booster in a window: the login, the
progress of a run in a pane and the buttons to start, check and cancel.
Without it the program runs unattended only.")
# The module binds to the program of the very same build.
set(CPACK_COMPONENT_WINDOW_DEPENDS program)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libqt6core6, libqt6gui6, libqt6widgets6, qt6-qpa-plugins")
include(CPack)
