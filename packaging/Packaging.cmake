# What `cmake --install` puts beside the programs, and the Debian package made from it by
# `cpack -G DEB`. The programs' own install rules sit beside their targets.

set(T6420_PACKAGE t6420-logo-tool)
set(T6420_APP_ID io.github.t6420.LogoTool)
set(T6420_VENDOR "The T6420 Logo Tool developers")
set(T6420_MAINTAINER "T6420 Logo Tool developers <t6420-logo-tool@users.noreply.github.com>"
    CACHE STRING "Maintainer of the Debian package, 'Name <address>'")
set(T6420_DATADIR ${CMAKE_INSTALL_DATADIR}/${T6420_PACKAGE})
set(T6420_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${T6420_PACKAGE})

if(T6420_BUILD_APP)
    install(FILES ${PROJECT_SOURCE_DIR}/src/res/${T6420_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # The 256-pixel picture is the one without a size in its name.
    foreach(size 16 24 32 48 256)
        set(png ${PROJECT_SOURCE_DIR}/src/res/t6420-${size}.png)
        if(size EQUAL 256)
            set(png ${PROJECT_SOURCE_DIR}/src/res/t6420.png)
        endif()
        install(FILES ${png} RENAME ${T6420_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    configure_file(${PROJECT_SOURCE_DIR}/src/res/${T6420_APP_ID}.metainfo.xml.in
        ${PROJECT_BINARY_DIR}/packaging/${T6420_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${T6420_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/samples/t6420-logo.bmp DESTINATION ${T6420_DATADIR})
# Bash completion for t6420-logo, in the folder bash-completion loads it from on demand: its
# pkg-config completionsdir taken below its own prefix, so that the file goes below ours (a
# /usr/local install, and cpack's staging), else the folder's usual place.
set(T6420_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
pkg_get_variable(bash_completion_dir bash-completion completionsdir)
pkg_get_variable(bash_completion_prefix bash-completion prefix)
if(bash_completion_dir AND bash_completion_prefix)
    cmake_path(IS_PREFIX bash_completion_prefix "${bash_completion_dir}" NORMALIZE below_prefix)
    if(below_prefix)
        cmake_path(RELATIVE_PATH bash_completion_dir BASE_DIRECTORY "${bash_completion_prefix}"
            OUTPUT_VARIABLE T6420_COMPLETIONSDIR)
    endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/t6420-logo
    DESTINATION ${T6420_COMPLETIONSDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${T6420_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides RENAME ${T6420_PACKAGE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
install(CODE "
    set(T6420_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(T6420_STAGE_DIR \"${PROJECT_BINARY_DIR}/packaging/gz\")
    set(T6420_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
    set(T6420_DATADIR \"${T6420_DATADIR}\")
    set(T6420_DOCDIR \"${T6420_DOCDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(T6420_RELEASE_DATE \"${T6420_RELEASE_DATE}\")
    set(T6420_MAINTAINER \"${T6420_MAINTAINER}\")
    include(\"${PROJECT_SOURCE_DIR}/packaging/InstallDocs.cmake\")")

# The installed tree holds what it should, and no test or library files: installs into a
# scratch folder and checks the layout.
if(T6420_BUILD_TESTS)
    add_test(NAME install_layout COMMAND ${CMAKE_COMMAND}
        -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSTAGE=${PROJECT_BINARY_DIR}/packaging/install-check
        -DAPP=${T6420_BUILD_APP} -DAPP_ID=${T6420_APP_ID} -DVERSION=${PROJECT_VERSION}
        -P ${PROJECT_SOURCE_DIR}/packaging/CheckInstall.cmake)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${T6420_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${T6420_VENDOR})
set(CPACK_PACKAGE_CONTACT ${T6420_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "logo download tool for T6420 field instruments")
# Lines of at most 80 characters: the description is read on 80-column terminals.
set(CPACK_PACKAGE_DESCRIPTION
    "T6420L_Config downloads a 128 x 48 monochrome logo into the graphic
display of a T6420 field instrument and switches that logo on or off.
It speaks MODBUS RTU, HART (through a HART modem) or PROFIBUS PA, each
through a serial port. A preview shows the logo as the display will;
other pictures (PNG, JPEG, GIF, SVG) are imported and converted to a
logo, by threshold or dithering.

The command line program t6420-logo does the same for one instrument or
a production line of them: identify, download, display on or off, scan
a line for devices, and batch files of downloads, with JSON output.

The package also holds t6420-sim, a simulated T6420 on a pseudo-terminal,
so that the tool can be tried without hardware, and t6420-walkthrough,
which carries out the window's steps on a machine without a display.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(T6420_BUILD_APP)
    # Qt loads its window-system plugin at run time, so shlibdeps cannot see it; the About box
    # is Chinese and needs a font that has the glyphs.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wqy-microhei)
endif()
include(CPack)
