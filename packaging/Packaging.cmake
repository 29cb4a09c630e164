# Installing and packaging: the two programs, and what makes them part of a
# Linux desktop: the editor's desktop entry, the model file types, the icon,
# the thumbnailer, the AppStream metainfo, the manual pages and the shell
# completion. `cmake --install` lays them out under the prefix; CPack makes
# the Debian package from the same rules.
include(GNUInstallDirs)

# Installing (and CPack, which installs first) takes what is built: the
# programs, the manual pages and the completion. It does not build everything else first
# (the suites, the benchmarks); `make install` and `make package` build what
# is installed.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(OSTREL_APP_ID org.ostrel.ModelEditor)
set(OSTREL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS ostrel ostrel-editor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The tool's helper, which ostrel finds at ../libexec/ostrel beside its own folder.
install(TARGETS ostrel-full RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ostrel)
# The documents the manual page points to.
install(FILES ${PROJECT_SOURCE_DIR}/docs/foreign-import.md ${PROJECT_SOURCE_DIR}/docs/pmf-format.md
              ${PROJECT_SOURCE_DIR}/docs/pipeline.md ${PROJECT_SOURCE_DIR}/docs/validate-json.md
              ${PROJECT_SOURCE_DIR}/docs/diff-json.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel)
install(FILES ${OSTREL_PACKAGING_DIR}/${OSTREL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${OSTREL_PACKAGING_DIR}/ostrel.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${OSTREL_PACKAGING_DIR}/${OSTREL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${OSTREL_PACKAGING_DIR}/ostrel.thumbnailer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${OSTREL_PACKAGING_DIR}/${OSTREL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Written at build time from the declaration of the command line (tools/command_line.cpp).
install(FILES ${OSTREL_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The manual pages, compressed as Debian installs them (gzip -n: no name or
# time inside, so the same page gives the same bytes).
find_program(OSTREL_GZIP gzip REQUIRED)
set(OSTREL_MAN_PAGES)
foreach(page ostrel.1 ostrel-editor.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page}
    COMMAND ${OSTREL_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}" VERBATIM)
  list(APPEND OSTREL_MAN_PAGES ${compressed})
endforeach()
add_custom_target(ostrel_man_pages ALL DEPENDS ${OSTREL_MAN_PAGES})
install(FILES ${OSTREL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- the Blender add-on: the zip that Blender's Preferences > Add-ons >
# Install takes (`make blender-addon`: ostrel-blender-addon-VERSION.zip in
# the build folder), and its folder under the package's data folder, from
# where it can be linked into Blender's scripts path.
set(OSTREL_BLENDER_DIR ${PROJECT_SOURCE_DIR}/integrations/blender)
file(GLOB OSTREL_BLENDER_ADDON_FILES CONFIGURE_DEPENDS
     ${OSTREL_BLENDER_DIR}/io_scene_ostrel/*.py ${OSTREL_BLENDER_DIR}/io_scene_ostrel/*.toml)
set(OSTREL_BLENDER_ADDON_ZIP ${CMAKE_BINARY_DIR}/ostrel-blender-addon-${PROJECT_VERSION}.zip)
set(OSTREL_BLENDER_ADDON_NAMES)
foreach(file ${OSTREL_BLENDER_ADDON_FILES})
  file(RELATIVE_PATH name ${OSTREL_BLENDER_DIR} ${file})
  list(APPEND OSTREL_BLENDER_ADDON_NAMES ${name})
endforeach()
# The same files give the same zip: fixed times, names in order.
list(SORT OSTREL_BLENDER_ADDON_NAMES)
add_custom_command(OUTPUT ${OSTREL_BLENDER_ADDON_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${OSTREL_BLENDER_ADDON_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${OSTREL_BLENDER_ADDON_ZIP} --format=zip
          "--mtime=2000-01-01 00:00:00 UTC" -- ${OSTREL_BLENDER_ADDON_NAMES}
  WORKING_DIRECTORY ${OSTREL_BLENDER_DIR}
  DEPENDS ${OSTREL_BLENDER_ADDON_FILES}
  COMMENT "Packing the Blender add-on" VERBATIM)
add_custom_target(ostrel_blender_addon ALL DEPENDS ${OSTREL_BLENDER_ADDON_ZIP})
install(FILES ${OSTREL_BLENDER_ADDON_FILES}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ostrel/blender/io_scene_ostrel)

# ---- the Debian package (`make package`)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR "The Ostrel developers")
set(CPACK_PACKAGE_CONTACT "The Ostrel developers <developers@ostrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "model editor and converter for a game's content pipeline")
set(CPACK_PACKAGE_DESCRIPTION "The editor imports models exported as text with their JPEG texture,
shows them in an OpenGL view and saves them in the game's binary format.
The command-line tool ostrel describes, checks, converts and draws models
without a display, and makes the thumbnails a file manager shows.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link are found by dpkg-shlibdeps; these are loaded
# at run time and so are named here: Mesa's EGL and GL drivers (the off-screen
# drawing) and Qt's platform plugins (the window).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl-mesa0, libgl1-mesa-dri, qt6-qpa-plugins")
include(CPack)
