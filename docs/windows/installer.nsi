; The Windows installer of Mok's Booster, built on Debian with makensis by scripts/package:
;   makensis -DVERSION=1.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> installer.nsi
; Installs into Program Files with the window module and the sample INI files beside the
; program (where it reads them), a Start-menu entry and an uninstaller that removes what the
; installer made. Silent with /S.
; A 64-bit installer, like the programs it installs: it runs on 64-bit Windows only.
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"

!define APPNAME "Mok's Booster"
!define FOLDER "Moks Booster"
!define UNINSTALLKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MoksBooster"

Name "${APPNAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${FOLDER}"
InstallDirRegKey HKLM "${UNINSTALLKEY}" "InstallLocation"
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1031 "ProductName" "${APPNAME}"
VIAddVersionKey /LANG=1031 "FileDescription" "${APPNAME} Setup"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "LegalCopyright" "Mok's Booster maintainers"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\Handbuch\guide.md"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Handbuch anzeigen"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Programm"
  SetOutPath "$INSTDIR"
  File "${STAGE}\RiveZuruzid.exe"
  File "${STAGE}\rivezuruzid-window.dll"
  File "${STAGE}\booster-crypt.exe"
  ; An operator's settings survive a new installation over the old one.
  SetOverwrite off
  File "${STAGE}\RiveZuruzid.ini"
  File "${STAGE}\COMMONS.ini"
  SetOverwrite on
  SetOutPath "$INSTDIR\Handbuch"
  File "${STAGE}\guide.md"
  File "${STAGE}\window-windows.png"
  File "${STAGE}\window-windows-running.png"
  File "${STAGE}\error-dialog.png"
  File "${STAGE}\window.png"
  File "${STAGE}\window-running.png"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APPNAME}.lnk" "$INSTDIR\RiveZuruzid.exe" "" "$INSTDIR\RiveZuruzid.exe" 0

  WriteRegStr HKLM "${UNINSTALLKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKLM "${UNINSTALLKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALLKEY}" "Publisher" "Mok's Booster maintainers"
  WriteRegStr HKLM "${UNINSTALLKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALLKEY}" "DisplayIcon" "$INSTDIR\RiveZuruzid.exe"
  WriteRegStr HKLM "${UNINSTALLKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALLKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALLKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALLKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\RiveZuruzid.exe"
  Delete "$INSTDIR\rivezuruzid-window.dll"
  Delete "$INSTDIR\booster-crypt.exe"
  ; The settings hold the logins: they do not stay behind. So do the report and error file
  ; of a run by an administrator, who may write here (others write to %LOCALAPPDATA%).
  Delete "$INSTDIR\RiveZuruzid.ini"
  Delete "$INSTDIR\COMMONS.ini"
  Delete "$INSTDIR\RiveZuruzid.rep"
  Delete "$INSTDIR\RiveZuruzid.err"
  Delete "$INSTDIR\Handbuch\guide.md"
  Delete "$INSTDIR\Handbuch\window-windows.png"
  Delete "$INSTDIR\Handbuch\window-windows-running.png"
  Delete "$INSTDIR\Handbuch\error-dialog.png"
  Delete "$INSTDIR\Handbuch\window.png"
  Delete "$INSTDIR\Handbuch\window-running.png"
  RMDir "$INSTDIR\Handbuch"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APPNAME}.lnk"
  DeleteRegKey HKLM "${UNINSTALLKEY}"
SectionEnd
