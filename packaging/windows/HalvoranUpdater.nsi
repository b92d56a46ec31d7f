; The Windows installation: the program (its pictures are compiled into it), the library and
; the platform layer both of them load, in Program Files; the first-run marker in the settings
; key; a Start-menu entry and a Startup entry for every user (the program waits in the tray from
; log-on); an entry in Add/Remove Programs and an uninstaller that takes all of it away again.
;
; makensis -DVERSION=1.2.3 -DPROGRAM=... -DLIBRARY=... -DPLATFORM=... -DOUTFILE=<setup.exe>
;          HalvoranUpdater.nsi

!macro Required name
  !ifndef ${name}
    !error "${name} must be defined (-D${name}=...)"
  !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required PROGRAM
!insertmacro Required LIBRARY
!insertmacro Required PLATFORM
!insertmacro Required OUTFILE

; A 64-bit program: a 64-bit installer, which sees the 64-bit Program Files and registry itself
; and refuses to start on 32-bit Windows, where the program could not run either.
Target amd64-unicode
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include MUI2.nsh

!define PRODUCT "Halvoran Updater"
!define COMPANY "Brelloway Ltd"
!define EXE "HalvoranUpdater.exe"
!define SETTINGS_KEY "Software\Brelloway Ltd\Halvoran"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoranUpdater"
; Shortcut names stay the same in every language, so that any uninstaller finds them.
!define SHORTCUT "${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COMPANY}"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The program's own languages; the installer takes the one of the user's Windows, else English.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "Dutch"

LangString RunningText ${LANG_ENGLISH} "${PRODUCT} is running and will be closed. If it is updating a unit, let the update finish first."
LangString RunningText ${LANG_FRENCH} "${PRODUCT} est en cours d'exécution et va être fermé. S'il met à jour un appareil, laissez d'abord la mise à jour se terminer."
LangString RunningText ${LANG_DUTCH} "${PRODUCT} is actief en wordt afgesloten. Als het een toestel bijwerkt, laat de update dan eerst afronden."

; Set when the installation ended a running program, which a silent upgrade starts again.
Var ProgramWasRunning

; A running program holds its file open, so it can be neither replaced nor removed. Windows
; refuses to open a running program's file for writing, which tells whether it runs without
; listing the processes. It is ended only once the user has agreed (a silent run agrees).
!macro CloseRunningProgram un
Function ${un}CloseRunningProgram
  IfFileExists "$INSTDIR\${EXE}" 0 done
  ClearErrors
  FileOpen $0 "$INSTDIR\${EXE}" a
  ${IfNot} ${Errors}
    FileClose $0
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONINFORMATION "$(RunningText)" /SD IDOK IDOK close
  Abort
  close:
  StrCpy $ProgramWasRunning 1
  nsExec::Exec '"$SYSDIR\taskkill.exe" /f /im "${EXE}"'
  Pop $0
  ; The file is free once the process has gone; give it up to 10 s.
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 100
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  done:
FunctionEnd
!macroend
!insertmacro CloseRunningProgram ""
!insertmacro CloseRunningProgram "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The finish page starts the program as the user who is logged on, not with the installer's
; raised rights: the shell starts what it is asked to open as its own user.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${EXE}"'
FunctionEnd

; A silent upgrade has no finish page: the program it ended goes on in the tray, in its new
; version, as if nothing had happened. With pages, the finish page offers the start.
Function .onInstSuccess
  ${If} ${Silent}
  ${AndIf} $ProgramWasRunning == 1
    Call StartProgram
  ${EndIf}
FunctionEnd

Section "Install"
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  File "/oname=tethra.dll" "${LIBRARY}"
  File "/oname=halvoran-platform.dll" "${PLATFORM}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The marker makes the first start ask for the language. An installation over one that has
  ; been used keeps the language chosen then.
  ClearErrors
  ReadRegDWORD $0 HKLM "${SETTINGS_KEY}" "Language"
  ${If} ${Errors}
    ClearErrors
    ReadRegStr $0 HKLM "${SETTINGS_KEY}" "Language"
  ${EndIf}
  ${If} ${Errors}
    WriteRegDWORD HKLM "${SETTINGS_KEY}" "FirstRun" 1
  ${EndIf}
  ; The program runs with the rights of whoever is logged on, and stores the language and
  ; removes the marker in this key: those users may write in it (in this key only). The
  ; security descriptor adds that right to what the key inherits from its parents. The key
  ; exists by now: it holds the marker or the language.
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:(A;OICI;0x2001f;;;BU)", i 1, *p .r1, p 0) i .r0'
  ${If} $0 <> 0
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r2, *p .r3, *i .r4) i .r0'
    ${If} $0 <> 0
      ; SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION
      System::Call 'advapi32::SetNamedSecurityInfoW(w "MACHINE\${SETTINGS_KEY}", i 4, i 4, p 0, p 0, p r3, p 0) i .r0'
      ${If} $0 <> 0
        DetailPrint "The users' right to write the settings could not be given (error $0)"
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortcut "$SMSTARTUP\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there goes, file by file: the folder may have been chosen as one
; that holds other things too.
Section "Uninstall"
  Call un.CloseRunningProgram
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$SMSTARTUP\${SHORTCUT}"

  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\tethra.dll"
  Delete "$INSTDIR\halvoran-platform.dll"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  ; Working files an interrupted update left in the program's own folder of the user who
  ; uninstalls; the folders go too, when nothing else is in them.
  SetShellVarContext current
  Delete "$LOCALAPPDATA\Halvoran\Temp\temps.pp"
  Delete "$LOCALAPPDATA\Halvoran\Temp\tempsz.pp"
  RMDir "$LOCALAPPDATA\Halvoran\Temp"
  RMDir "$LOCALAPPDATA\Halvoran"
  SetShellVarContext all

  ; The settings hold only the language and the expected download size, which mean nothing
  ; without the program; a new installation asks for the language again.
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "Software\${COMPANY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
