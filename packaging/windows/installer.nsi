; The Windows installer of T6420L_Config, built by the windows_package target (Packaging.cmake),
; which passes on the makensis command line:
;   VERSION   the program's version, four numbers
;   OUTFILE   the installer to write
;   FILES     a script holding the InstallFiles and RemoveFiles macros: the files to install
;   LICENSE   the licence text shown before installing
;   WINDOW    defined when the files hold the window program T6420L_Config.exe
;   ICON      the program's icon, when there is one
; A 64-bit installer for 64-bit programs: it runs where they run, and sees the 64-bit Program
; Files and registry without redirection.
Target amd64-unicode
Unicode true
ManifestDPIAware true
; Program Files, HKLM and the common Start menu are written: only an administrator may.
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILES}"

!define APP "T6420L_Config"
!define PUBLISHER "The T6420 Logo Tool developers"
!define APP_KEY "Software\${APP}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define START_MENU "$SMPROGRAMS\${APP}"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"

!ifdef ICON
    !define MUI_ICON "${ICON}"
    !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef WINDOW
    !define MUI_FINISHPAGE_RUN "$INSTDIR\T6420L_Config.exe"
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The installer speaks the language of Windows: Chinese, and English (the first) for all others.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString UNINSTALL_LINK ${LANG_ENGLISH} "Uninstall ${APP}"
LangString UNINSTALL_LINK ${LANG_SIMPCHINESE} "卸载 ${APP}"

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${APP}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${APP} ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

Function .onInit
    SetShellVarContext all
    ; A reinstall goes where the last one went, unless /D= chose another folder.
    ${If} $INSTDIR == "$PROGRAMFILES64\${APP}"
        ReadRegStr $0 HKLM "${APP_KEY}" "InstallDir"
        ${If} $0 != ""
            StrCpy $INSTDIR $0
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "-${APP}"
    SetOutPath "$INSTDIR"
    !insertmacro InstallFiles
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateDirectory "${START_MENU}"
    !ifdef WINDOW
        CreateShortcut "${START_MENU}\${APP}.lnk" "$INSTDIR\T6420L_Config.exe"
    !endif
    CreateShortcut "${START_MENU}\$(UNINSTALL_LINK).lnk" "$INSTDIR\Uninstall.exe"

    WriteRegStr HKLM "${APP_KEY}" "InstallDir" "$INSTDIR"
    ; The entry of Add/Remove Programs (Apps and Features).
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    !ifdef WINDOW
        WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\T6420L_Config.exe,0"
    !endif
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

; Only what the installer put there is removed, file by file: the folder itself goes only when
; it is left empty, so nothing of the user's is lost when it was chosen badly.
Section "Uninstall"
    !insertmacro RemoveFiles
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    Delete "${START_MENU}\${APP}.lnk"
    ; Under either language's name: the display language may have changed since the install.
    Delete "${START_MENU}\卸载 ${APP}.lnk"
    Delete "${START_MENU}\Uninstall ${APP}.lnk"
    RMDir "${START_MENU}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${APP_KEY}"
SectionEnd
