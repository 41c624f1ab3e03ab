; The Windows installer of Zembrak Tester, made by scripts/package_win.sh with Debian's
; makensis: the folder STAGE (the programs with the DLLs and plugins they load) goes into
; Program Files, with a Start-menu entry and an uninstaller listed among installed programs;
; the runner's folder can go on the user's PATH. The finish page can start the window.
; makensis is given: VERSION, STAGE, LICENSE, ICON, WIZARD (the welcome and finish pages'
; picture), OUTFILE, and SIGN (a command that signs a file in place) when the packages are
; signed.
; /S installs silently, with the default components (the PATH one is not).
; tests/win/installer_test.sh drives it as a user does, and knows its pages by the window's
; caption, which names each.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Zembrak Tester"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZembrakTester"
; Where Qt keeps the window's own settings, by the organisation and application names
; app/main.cpp gives it. The window writes none today; should a version write some, the
; uninstaller takes them.
!define APP_ORG_KEY "Software\Zembrak"
!define APP_KEY "${APP_ORG_KEY}\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\ZembrakTester" "InstallDir"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"
VIAddVersionKey "CompanyName" "Zembrak Tester authors"

!ifdef SIGN
  ; The uninstaller is written by the installer on the user's machine from a copy made
  ; here; signed here, it reaches Program Files signed.
  !uninstfinalize 'bash "${SIGN}" "%1"'
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Zembrak Tester is not installed yet. Leave the installer?"
!define MUI_COMPONENTSPAGE_SMALLDESC

; Each page names itself in the window's caption.
!macro CAPTION text
  SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^Name) Setup: ${text}"
!macroend
!macro UN_CAPTION text
  SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^Name) Uninstall: ${text}"
!macroend
Function ShowWelcome
  !insertmacro CAPTION "Welcome"
FunctionEnd
Function ShowLicence
  !insertmacro CAPTION "Licence"
FunctionEnd
Function ShowComponents
  !insertmacro CAPTION "Components"
FunctionEnd
Function ShowDirectory
  !insertmacro CAPTION "Folder"
FunctionEnd
Function ShowFinish
  !insertmacro CAPTION "Done"
FunctionEnd
Function un.ShowConfirm
  !insertmacro UN_CAPTION "Confirm"
FunctionEnd
Function un.ShowRemoving
  !insertmacro UN_CAPTION "Removing"
FunctionEnd

; The installer runs elevated, and a program it started would too, with an administrator's
; rights it has no use for; the shell, asked to open the program, starts it as the user who
; is signed in.
Function StartTester
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\zembrak-tester.exe"'
FunctionEnd

!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowWelcome
!define MUI_WELCOMEPAGE_TITLE "Zembrak Tester ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Zembrak Tester tests network-to-serial bridges: it sends a \
  counted stream through a bridge from its TCP side to its serial side and back, and shows \
  what arrived, how fast and how late.$\r$\n$\r$\nThis installs the tester's window and its \
  runner, zembrak-tester-cli, for the command line and scripts, for every user of this \
  computer.$\r$\n$\r$\nClose Zembrak Tester if it is running, then click Next."
!insertmacro MUI_PAGE_WELCOME

!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowLicence
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "Zembrak Tester is free software."
!define MUI_LICENSEPAGE_TEXT_TOP "The GNU General Public License, version 3 or later:"
; The GPL asks nothing of whoever only uses the program, so there is nothing to agree to.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The licence sets the terms on which you may copy, \
  change and pass on the tester; you need not accept it to use the tester. Click Next."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"

!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowComponents
!define MUI_PAGE_HEADER_TEXT "Components"
!define MUI_PAGE_HEADER_SUBTEXT "What the installer sets up."
!define MUI_COMPONENTSPAGE_TEXT_TOP "The tester itself is always installed. Tick the runner \
  on PATH to run zembrak-tester-cli by its name from any Command Prompt or PowerShell."
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowDirectory
!define MUI_PAGE_HEADER_TEXT "Folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where the tester goes."
!define MUI_DIRECTORYPAGE_TEXT_TOP "The tester goes into the folder below. To put it \
  elsewhere, click Browse and pick another folder, then click Install."
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "Installing"
!define MUI_PAGE_HEADER_SUBTEXT "The tester's files are being copied."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Installed"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Zembrak Tester is in place."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Not installed"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "The installer stopped before the end."
!insertmacro MUI_PAGE_INSTFILES

!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowFinish
!define MUI_FINISHPAGE_TITLE "Zembrak Tester is installed"
!define MUI_FINISHPAGE_TEXT "Zembrak Tester is in the Start menu. The runner, \
  zembrak-tester-cli.exe, is in the same folder as the window:$\r$\n$INSTDIR"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Zembrak Tester"
!define MUI_FINISHPAGE_RUN_FUNCTION StartTester
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.ShowConfirm
!define MUI_PAGE_HEADER_TEXT "Uninstall Zembrak Tester"
!define MUI_PAGE_HEADER_SUBTEXT "The tester leaves this computer."
!define MUI_UNCONFIRMPAGE_TEXT_TOP "This removes Zembrak Tester from the folder below: its \
  programs, its Start-menu entry, its settings, and its folder on your PATH if the \
  installer put it there. Reports you saved stay where you saved them."
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.ShowRemoving
!define MUI_PAGE_HEADER_TEXT "Removing"
!define MUI_PAGE_HEADER_SUBTEXT "Zembrak Tester's files are being removed."
!define MUI_UNINSTFILESPAGE_FINISHHEADER_TEXT "Uninstalled"
!define MUI_UNINSTFILESPAGE_FINISHHEADER_SUBTEXT "Zembrak Tester has been removed."
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The user's PATH into $0, and into $1 "" or "cut": an NSIS string holds NSIS_MAX_STRLEN
; characters, and a longer value reads as nothing, with the error flag, as a missing one
; does; written back, it would be lost. So a read that fails while a value named Path
; exists is "cut", and the PATH is left alone.
!macro READ_USER_PATH un
  Function ${un}ReadUserPath
    StrCpy $1 ""
    ClearErrors
    ReadRegStr $0 HKCU "Environment" "Path"
    ${IfNot} ${Errors}
      Return
    ${EndIf}
    StrCpy $0 ""
    StrCpy $2 0
    ${Do}
      EnumRegValue $3 HKCU "Environment" $2
      ${If} $3 == ""
        ${ExitDo}
      ${ElseIf} $3 == "Path"
        StrCpy $1 "cut"
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  FunctionEnd
!macroend
!insertmacro READ_USER_PATH ""
!insertmacro READ_USER_PATH "un."

; For every user of the machine, as Program Files is.
Section "Zembrak Tester" SecMain
  SectionIn RO
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\ZembrakTester" "InstallDir" "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zembrak-tester.exe" "" "$INSTDIR\zembrak-tester.exe" 0
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Zembrak Tester authors"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\zembrak-tester.exe,0"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

; The user's own PATH (HKCU\Environment), which Windows appends to the machine's: that of
; the account the installer runs as, the one that consented to it.
Section /o "Runner on PATH" SecPath
  Call ReadUserPath
  ; With room for one more folder, or it would be cut at the next read.
  StrLen $2 "$0;$INSTDIR"
  ${If} $1 == "cut"
  ${OrIf} $2 >= ${NSIS_MAX_STRLEN}
    DetailPrint "Your PATH is too long to change here: add $INSTDIR to it yourself."
    MessageBox MB_OK|MB_ICONEXCLAMATION "Your PATH is too long for the installer to change \
      it safely. It is left as it was: add this folder to it yourself:$\r$\n$INSTDIR" /SD IDOK
    Return
  ${EndIf}
  ${WordAdd} "$0" ";" "+$INSTDIR" $0
  WriteRegExpandStr HKCU "Environment" "Path" "$0"
  DetailPrint "Added to your PATH: $INSTDIR"
  ; Programs started from now on, a new Command Prompt among them, see the new PATH.
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "The window, the runner, the libraries they \
    load and the Start-menu entry."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "Your PATH gets the tester's folder, and \
    zembrak-tester-cli runs by its name. Uninstalling takes it off."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only what the installer put there: the staged files are listed at build time.
  !include "${STAGE}.files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
  DeleteRegKey HKLM "Software\ZembrakTester"
  ; Off the PATH, whether or not this installer put it there: the folder is gone.
  Call un.ReadUserPath
  ${If} $1 == "cut"
    DetailPrint "Your PATH is too long to change here: take $INSTDIR off it yourself."
  ${Else}
    ${WordAdd} "$0" ";" "-$INSTDIR" $1
    ${If} $1 != $0
      ${If} $1 == ""
        DeleteRegValue HKCU "Environment" "Path"
      ${Else}
        WriteRegExpandStr HKCU "Environment" "Path" "$1"
      ${EndIf}
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}
  ; The window's settings, and its organisation's key once nothing else is under it. Qt's
  ; own key (Software\QtProject) is shared by every Qt program of the user and not ours to
  ; remove: the window leaves nothing there (app/file_dialogs.cpp).
  DeleteRegKey HKCU "${APP_KEY}"
  DeleteRegKey /ifempty HKCU "${APP_ORG_KEY}"
SectionEnd
