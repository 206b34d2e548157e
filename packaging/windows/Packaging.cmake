# The Windows installer (NSIS) and the zip, both in <build>/package/:
#   T6420L_Config-<version>-setup.exe   installs under Program Files, with a Start-menu entry and
#                                       an entry in Add/Remove Programs
#   T6420L_Config-<version>-win64.zip   the same files in one folder, for those who do not install
# The installer puts the install folder on the system PATH (unless the user opts out), so that
# t6420-logo.exe runs in any command prompt; its man page comes along as plain text.
# Made by the windows_package target, which is part of the normal build. The test
# windows_installer installs, starts and uninstalls it under Wine (check-installer).

option(T6420_WINDOWS_PACKAGE "Build the Windows installer and zip (needs makensis)" ON)
if(NOT T6420_WINDOWS_PACKAGE)
    return()
endif()
find_program(T6420_MAKENSIS makensis REQUIRED)

set(package_dir ${PROJECT_BINARY_DIR}/package)
set(package_base ${PROJECT_NAME}-${PROJECT_VERSION})
set(package_folder ${package_base}-win64)
set(stage ${package_dir}/${package_folder})
set(setup ${package_dir}/${package_base}-setup.exe)
set(zip ${package_dir}/${package_folder}.zip)

# The window program is whichever executable the Win32 view folder builds; once it exists, the
# packages must hold it.
set(window_target "")
get_property(view_targets DIRECTORY ${PROJECT_SOURCE_DIR}/src/app/win32
             PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS view_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        if(window_target)
            message(FATAL_ERROR "src/app/win32 builds two programs (${window_target}, ${target}); "
                                "the installer holds one window program")
        endif()
        set(window_target ${target})
    endif()
endforeach()

# Each file of the packages: where it comes from, and its name in them.
set(sources "")
set(names "")
if(window_target)
    list(APPEND sources $<TARGET_FILE:${window_target}>)
    list(APPEND names T6420L_Config.exe)
endif()
list(APPEND sources $<TARGET_FILE:t6420-walkthrough> $<TARGET_FILE:t6420-logo>
     ${PROJECT_SOURCE_DIR}/samples/t6420-logo.bmp ${PROJECT_SOURCE_DIR}/packaging/windows/license.txt
     ${package_dir}/readme.txt ${package_dir}/t6420-logo.txt)
list(APPEND names t6420-walkthrough.exe t6420-logo.exe t6420-logo.bmp license.txt readme.txt
     t6420-logo.txt)

# Notepad and every other Windows editor read CRLF.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/readme.txt.in ${package_dir}/readme.txt
               @ONLY NEWLINE_STYLE WIN32)

# The command line's man page as plain text, for Windows has no man: ASCII, so that its options
# copy into a command prompt as they are (UTF-8 would turn \- into a minus sign), unhyphenated,
# with CRLF. Its example names the sample as it lies in the install folder.
find_program(T6420_GROFF groff REQUIRED)
set(man_in ${PROJECT_SOURCE_DIR}/packaging/man/t6420-logo.1.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_in})
set(T6420_SAMPLE_DIR .)
configure_file(${man_in} ${package_dir}/t6420-logo.1 @ONLY)
execute_process(COMMAND ${T6420_GROFF} -man -Tascii -P-cbou -rHY=0 ${package_dir}/t6420-logo.1
                OUTPUT_VARIABLE man_text COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" man_text "${man_text}")
set(man_old "")
if(EXISTS ${package_dir}/t6420-logo.txt)
    file(READ ${package_dir}/t6420-logo.txt man_old)
endif()
if(NOT man_old STREQUAL man_text)
    file(WRITE ${package_dir}/t6420-logo.txt "${man_text}")
endif()

# The installer's file list, and what check-installer expects: one list for both.
set(install_lines "")
set(remove_lines "")
foreach(name IN LISTS names)
    string(APPEND install_lines "    File \"${stage}/${name}\"\n")
    string(APPEND remove_lines "    Delete \"$INSTDIR\\${name}\"\n")
endforeach()
# Written only when changed, so that a new configure alone does not rebuild the installer.
string(CONCAT files_nsh "!macro InstallFiles\n${install_lines}!macroend\n"
       "!macro RemoveFiles\n${remove_lines}!macroend\n")
file(CONFIGURE OUTPUT ${package_dir}/files.nsh @ONLY CONTENT "${files_nsh}")
if(window_target)
    set(window 1)
else()
    set(window 0)
endif()
list(JOIN names " " names_text)
string(CONCAT manifest "# What the Windows packages hold, for check-installer (Packaging.cmake).\n"
       "version=${PROJECT_VERSION}\nsetup=${setup}\nzip=${zip}\nfolder=${package_folder}\n"
       "stage=${stage}\nwindow=${window}\nfiles=(${names_text})\n"
       "wineprefix=${T6420_WINEPREFIX}\nobjdump=${CMAKE_OBJDUMP}\n")
file(CONFIGURE OUTPUT ${package_dir}/manifest.sh @ONLY CONTENT "${manifest}")

set(stage_commands "")
foreach(source name IN ZIP_LISTS sources names)
    list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy ${source} ${stage}/${name})
    if(name MATCHES "\\.exe$" AND CMAKE_STRIP)
        list(APPEND stage_commands COMMAND ${CMAKE_STRIP} --strip-unneeded ${stage}/${name})
    endif()
endforeach()

set(nsis_options -V2 -WX -DVERSION=${PROJECT_VERSION} -DOUTFILE=${setup}
    -DFILES=${package_dir}/files.nsh -DLICENSE=${PROJECT_SOURCE_DIR}/packaging/windows/license.txt)
if(window_target)
    list(APPEND nsis_options -DWINDOW)
endif()
set(icon ${PROJECT_SOURCE_DIR}/src/res/t6420.ico)
set(icon_input "")
if(EXISTS ${icon})
    list(APPEND nsis_options -DICON=${icon})
    set(icon_input ${icon})
endif()

add_custom_command(
    OUTPUT ${setup} ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${setup} ${zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    ${stage_commands}
    COMMAND ${T6420_MAKENSIS} ${nsis_options} ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${package_folder}
    WORKING_DIRECTORY ${package_dir}
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
            ${package_dir}/files.nsh ${icon_input} ${window_target} t6420-walkthrough t6420-logo
    COMMENT "Windows installer and zip in ${package_dir}"
    VERBATIM)
add_custom_target(windows_package ALL DEPENDS ${setup} ${zip})

if(T6420_BUILD_TESTS)
    # Runs on this machine, not under the emulator: it drives Wine itself, in a prefix of its own.
    add_test(NAME windows_installer
             COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/windows/check-installer
                     ${PROJECT_BINARY_DIR})
    # xvfb-run -a picks "the first free display" without a lock: two started at once can both
    # take the same one, and one's X server then goes away under the other's windows.
    set_tests_properties(windows_installer PROPERTIES TIMEOUT 600 RESOURCE_LOCK x_display)
endif()
