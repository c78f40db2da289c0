# What `cmake --install` puts under the prefix, and the Debian package made from it by CPack:
# the four programs, the launcher's desktop entry, its icon in the hicolor theme at 48, 64,
# 128 and 256 pixels, and its AppStream metainfo.
include(GNUInstallDirs)

set(TOLVANE_APP_ID "net.brindlecove.Tolvane")

install(TARGETS kestrum tolvane-unzip tolvane-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TOLVANE_GUI)
  install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The entry starts the launcher by its full installed name, so it works whatever PATH holds.
  # The name depends on the prefix of the install at hand (cpack installs under /usr), so the
  # entry is made when installing, straight into the destination.
  set(template ${PROJECT_SOURCE_DIR}/resources/desktop/${TOLVANE_APP_ID}.desktop.in)
  install(CODE "
    set(TOLVANE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvane\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${TOLVANE_APP_ID}.desktop\")
    message(STATUS \"Installing: \${entry}\")
    configure_file(\"${template}\" \"\${entry}\" @ONLY)
  ")
  install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${TOLVANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # resources/icon/128.png is the 256-pixel icon; the smaller ones carry their size.
  foreach(size 48 64 128 256)
    if(size EQUAL 256)
      set(picture ${PROJECT_SOURCE_DIR}/resources/icon/128.png)
    else()
      set(picture ${PROJECT_SOURCE_DIR}/resources/icon/128_${size}.png)
    endif()
    install(FILES ${picture} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${TOLVANE_APP_ID}.png)
  endforeach()
endif()

# cpack -G DEB: the package's dependencies are read from the programs' shared libraries.
set(CPACK_PACKAGE_NAME "tolvane")
set(CPACK_PACKAGE_VENDOR "Brindlecove")
set(CPACK_PACKAGE_CONTACT "Brindlecove <tolvane@brindlecove.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Software center: download, install and start Brindlecove's programs")
set(CPACK_PACKAGE_DESCRIPTION "Tolvane shows Brindlecove's programs as tiles in one small window; \
a click downloads a program over several connections, checks its signature, unpacks it and \
starts it. The package also holds kestrum, the command-line downloader, tolvane-unzip, and \
tolvane-publish, the publisher's kit that makes and checks a signed site.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.brindlecove.net/tolvane/")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
include(CPack)
