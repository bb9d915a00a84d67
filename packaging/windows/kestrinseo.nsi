; The Windows installer of KestrinSEO: the window program, kestrinseo-cli.exe beside it and the
; README, into Program Files, with a Start-menu shortcut, a desktop shortcut (an option, chosen
; by default) and an uninstaller that Add/Remove programs lists. Built by scripts/package-windows:
;   makensis -DWINDOW_EXE=<kestrinseo.exe> -DCLI_EXE=<kestrinseo-cli.exe> -DREADME=<README.md>
;            -DICON=<kestrinseo.ico> -DVERSION=<x.y.z> -DARCH=<amd64|x86>
;            -DOUTFILE=<KestrinSEO-setup-x86_64.exe> kestrinseo.nsi
; /S installs or uninstalls without asking. While kestrinseo.exe runs, the installer and the
; uninstaller ask the user to close it (retry or cancel); silently they end with exit code 2
; and change nothing. The uninstaller never reports success while one of its files is left.

Unicode true
!ifndef WINDOW_EXE | CLI_EXE | README | ICON | VERSION | ARCH | OUTFILE
  !error "WINDOW_EXE, CLI_EXE, README, ICON, VERSION, ARCH and OUTFILE must be defined (-D)"
!endif
Target ${ARCH}-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true
; A file that cannot be written (a running program's) is retried or cancelled, never skipped.
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "KestrinSEO"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KestrinSEO"
; The mutex kestrinseo.exe holds while it runs (src/app/main_windows.cpp names it too).
!define RUNNING_MUTEX "KestrinSEO.kestrinseo.running"
; Exit codes: the program is running (silent), a file could not be removed.
!define EXIT_RUNNING 2
!define EXIT_FILE_LEFT 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
!if ${ARCH} == "amd64"
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
; The finish page starts the program as the signed-in user (through Explorer), not as the
; administrator the installer runs as: its settings then go to the user's own registry.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "运行 KestrinSEO"
!define MUI_FINISHPAGE_RUN_FUNCTION RunProgram

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright © ${PRODUCT}"

; Waits until kestrinseo.exe is not running: interactively the user closes it and retries, or
; cancels; silently (or on cancel) the installer or uninstaller ends with EXIT_RUNNING, having
; changed nothing.
!macro WAIT_UNTIL_NOT_RUNNING WHAT
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} 正在运行。请先关闭 ${PRODUCT}，再点击“重试”继续${WHAT}；点击“取消”退出${WHAT}。" /SD IDCANCEL IDCANCEL`
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
  ${Loop}
!macroend

Function .onInit
  SetShellVarContext all
  !insertmacro WAIT_UNTIL_NOT_RUNNING "安装"
FunctionEnd

Function un.onInit
  SetShellVarContext all
  !insertmacro WAIT_UNTIL_NOT_RUNNING "卸载"
FunctionEnd

Function RunProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\kestrinseo.exe"'
FunctionEnd

Section "!${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=kestrinseo.exe" "${WINDOW_EXE}"
  File "/oname=kestrinseo-cli.exe" "${CLI_EXE}"
  File "/oname=README.md" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\kestrinseo.exe" "" "$INSTDIR\kestrinseo.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe" "" "$INSTDIR\uninstall.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrinseo.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "桌面快捷方式" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\kestrinseo.exe" "" "$INSTDIR\kestrinseo.exe" 0
SectionEnd

; Removes FILE from the install folder; when it is still there (a program holds it) the
; uninstall stops with EXIT_FILE_LEFT, keeping the shortcuts and the Add/Remove entry so that it
; can be run again.
!macro REMOVE_OR_STOP FILE
  Delete "$INSTDIR\${FILE}"
  ${If} ${FileExists} "$INSTDIR\${FILE}"
    DetailPrint "无法删除 $INSTDIR\${FILE}"
    MessageBox MB_OK|MB_ICONSTOP "无法删除 $INSTDIR\${FILE}：文件正被使用。请关闭 ${PRODUCT} 后重新卸载。" /SD IDOK
    SetErrorLevel ${EXIT_FILE_LEFT}
    Abort "卸载未完成：$INSTDIR\${FILE} 仍在。"
  ${EndIf}
!macroend

Section "Uninstall"
  ; The programs first: while one of them cannot go, nothing else is removed.
  !insertmacro REMOVE_OR_STOP "kestrinseo.exe"
  !insertmacro REMOVE_OR_STOP "kestrinseo-cli.exe"
  !insertmacro REMOVE_OR_STOP "README.md"

  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
