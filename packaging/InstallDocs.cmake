# Runs at install time (cmake --install, or cpack's staging install), when the prefix is known:
# the man pages name the installed sample logo, so they are filled in for the prefix they go to.
# Man pages and the changelog are installed gzip'd, without a time stamp (gzip -n), as Debian
# expects.
#
# Set by the caller: T6420_SOURCE_DIR, T6420_STAGE_DIR, T6420_MANDIR, T6420_DATADIR,
# T6420_DOCDIR, PROJECT_VERSION, T6420_RELEASE_DATE, T6420_MAINTAINER.

set(T6420_SAMPLE_DIR "${CMAKE_INSTALL_PREFIX}/${T6420_DATADIR}")
execute_process(COMMAND date -u -R -d "${T6420_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE T6420_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY "${T6420_STAGE_DIR}")

function(t6420_install_gzipped template name destination)
    file(READ "${template}" text)
    string(CONFIGURE "${text}" text @ONLY)
    file(WRITE "${T6420_STAGE_DIR}/${name}" "${text}")
    execute_process(COMMAND gzip -9 -n -f "${T6420_STAGE_DIR}/${name}" COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL "${T6420_STAGE_DIR}/${name}.gz" DESTINATION "${destination}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    # file(INSTALL) lists the file in this function's copy: install_manifest.txt needs it too.
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

foreach(program T6420L_Config t6420-sim t6420-walkthrough t6420-logo)
    t6420_install_gzipped("${T6420_SOURCE_DIR}/packaging/man/${program}.1.in" "${program}.1"
        "${CMAKE_INSTALL_PREFIX}/${T6420_MANDIR}/man1")
endforeach()
t6420_install_gzipped("${T6420_SOURCE_DIR}/packaging/changelog.in" changelog
    "${CMAKE_INSTALL_PREFIX}/${T6420_DOCDIR}")
