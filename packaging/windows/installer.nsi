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
; The system's environment: the program's folder goes on its PATH for every user.
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; A PATH this long or longer may have come back cut short: it is left alone.
!define /math PATH_LIMIT ${NSIS_MAX_STRLEN} - 1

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
!insertmacro MUI_PAGE_COMPONENTS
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
LangString PATH_SECTION ${LANG_ENGLISH} "Command line on PATH (t6420-logo)"
LangString PATH_SECTION ${LANG_SIMPCHINESE} "将命令行工具加入 PATH (t6420-logo)"
LangString PATH_TOO_LONG ${LANG_ENGLISH} \
    "The system PATH is too long to be changed here; add $INSTDIR to it yourself."
LangString PATH_TOO_LONG ${LANG_SIMPCHINESE} "系统 PATH 过长，无法在此修改；请自行加入 $INSTDIR。"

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

; Selected unless the user clears it on the components page: a silent install (/S) takes it too.
; The entry added is kept under the program's key, so that the uninstaller removes exactly it,
; and nothing when the folder was on PATH before.
Section "$(PATH_SECTION)"
    ReadRegStr $R8 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrCpy $0 $R8
    StrCpy $R9 "$INSTDIR"
    Call PathWithout
    ${If} $R9 == 1
        Return  ; there already
    ${EndIf}
    ; NSIS strings hold NSIS_MAX_STRLEN characters: a longer PATH would be written back cut short.
    StrLen $1 $0
    StrLen $2 "$INSTDIR"
    IntOp $1 $1 + $2
    ${If} $1 >= ${PATH_LIMIT}
        DetailPrint "$(PATH_TOO_LONG)"
        Return
    ${EndIf}
    ${If} $0 == ""
        StrCpy $0 "$INSTDIR"
    ${Else}
        StrCpy $1 $0 1 -1
        ${If} $1 != ";"
            StrCpy $0 "$0;"
        ${EndIf}
        StrCpy $0 "$0$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $0
    WriteRegStr HKLM "${APP_KEY}" "PathEntry" "$INSTDIR"
    ; Programs started from now on (a new command prompt) see it.
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

; PathWithout: $R8, a ;-separated list, loses its first part equal to $R9 (without regard to
; case, as Windows compares paths); the other parts stay as they were, in order. $R9 becomes 1
; when such a part was there, else 0. Uses $R0 to $R5.
!macro PATH_WITHOUT prefix
Function ${prefix}PathWithout
    StrCpy $R0 ""  ; the list without it
    StrCpy $R1 ""  ; the part being read
    StrCpy $R2 0   ; the reading position
    StrCpy $R4 ""  ; the separator before the next part kept
    StrCpy $R5 0   ; found
    ${Do}
        StrCpy $R3 $R8 1 $R2
        IntOp $R2 $R2 + 1
        ${If} $R3 == ";"
        ${OrIf} $R3 == ""
            ${If} $R5 == 0
            ${AndIf} $R1 == $R9
                StrCpy $R5 1
            ${Else}
                StrCpy $R0 "$R0$R4$R1"
                StrCpy $R4 ";"
            ${EndIf}
            StrCpy $R1 ""
            ${If} $R3 == ""
                ${Break}
            ${EndIf}
        ${Else}
            StrCpy $R1 "$R1$R3"
        ${EndIf}
    ${Loop}
    StrCpy $R8 $R0
    StrCpy $R9 $R5
FunctionEnd
!macroend
!insertmacro PATH_WITHOUT ""
!insertmacro PATH_WITHOUT "un."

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

    ; The PATH entry this program's installer added, and only that.
    ReadRegStr $0 HKLM "${APP_KEY}" "PathEntry"
    ${If} $0 != ""
        ReadRegStr $R8 HKLM "${ENVIRONMENT_KEY}" "Path"
        StrLen $1 $R8
        ${If} $1 < ${PATH_LIMIT}
            StrCpy $R9 $0
            Call un.PathWithout
            ${If} $R9 == 1
                WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $R8
                SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
            ${EndIf}
        ${EndIf}
    ${EndIf}

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${APP_KEY}"
SectionEnd
