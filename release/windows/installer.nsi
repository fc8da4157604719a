; Quillet's installer: per user into %LOCALAPPDATA%\Programs\Quillet, without elevation.
; The new files are unpacked beside the old ones first and swapped in only once the running
; program has ended, so a failed install leaves the old version whole. The user's data lives in
; %LOCALAPPDATA%\Quillet and is never touched, not even by the uninstaller.
;
; Options: --passive (what an update passes: no questions, a progress display only, and the new
; program started at the end), /S (silent), --wait-seconds=N (how long to wait for a running
; Quillet of the install folder to end, 30 by default).
; Exit codes: 0 done, 2 cancelled, 3 another installer runs, 4 Quillet did not end in time,
; 5 the files could not be written.
; The programs are 64-bit only, and a 64-bit installer runs where 32-bit programs cannot.
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS Win10
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifndef VERSION
  !error "VERSION is required"
!endif
!ifndef STAGE
  !error "STAGE (the staged release folder) is required"
!endif
!ifndef OUTFILE
  !error "OUTFILE is required"
!endif
; The room the new files need beside the old ones: the staged folder and 1 MiB.
!tempfile room_defines
!system 'echo "!define NEEDED_BYTES $(( ($(du -sk "${STAGE}" | cut -f1) + 1024) * 1024 ))" > "${room_defines}"'
!include "${room_defines}"
!delfile "${room_defines}"
!define PRODUCT "Quillet"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillet"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define DEFAULT_WAIT_SECONDS 30

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "The Quillet developers"

Var Passive
Var WaitMs
Var Failure

Page directory SkipWhenPassive
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Ends the installer with an exit code; a message only when someone is there to read it.
!macro Fail code text
  SetErrorLevel ${code}
  ${If} $Passive == 1
  ${OrIf} ${Silent}
    Quit
  ${EndIf}
  MessageBox MB_ICONSTOP "${text}"
  Quit
!macroend

; Waits until no program of the install folder runs, at most $WaitMs; sets $0 to 1 when one
; still runs. A process is found by its image path, so a Quillet run from elsewhere does not count.
!macro WaitForProgramsDefine prefix
Function ${prefix}WaitForPrograms
  System::Call 'kernel32::GetTickCount() i .r5'
  IntOp $6 $5 + $WaitMs
  loop:
    System::Alloc 16384
    Pop $1
    System::Call 'kernel32::K32EnumProcesses(p r1, i 16384, *i .r2) i .r3'
    StrCpy $0 0
    ${If} $3 != 0
      IntOp $2 $2 / 4
      StrCpy $4 0
      ${DoWhile} $4 < $2
        IntOp $7 $4 * 4
        System::Int64Op $1 + $7
        Pop $7
        System::Call '*$7(i .r8)'
        System::Call 'kernel32::OpenProcess(i 0x101000, i 0, i r8) p .r9'
        ${If} $9 != 0
          System::Call 'kernel32::QueryFullProcessImageNameW(p r9, i 0, w .R0, *i ${NSIS_MAX_STRLEN}) i .r3'
          ${If} $3 != 0
            ${If} $R0 == "$INSTDIR\quillet.exe"
            ${OrIf} $R0 == "$INSTDIR\quillet-cli.exe"
              StrCpy $0 1
              System::Call 'kernel32::WaitForSingleObject(p r9, i 250) i .r3'
            ${EndIf}
          ${EndIf}
          System::Call 'kernel32::CloseHandle(p r9)'
        ${EndIf}
        IntOp $4 $4 + 1
      ${Loop}
    ${EndIf}
    System::Free $1
    ${If} $0 == 1
      System::Call 'kernel32::GetTickCount() i .r5'
      IntOp $7 $6 - $5
      ${If} $7 > 0
        Goto loop
      ${EndIf}
    ${EndIf}
FunctionEnd
!macroend
!insertmacro WaitForProgramsDefine ""
!insertmacro WaitForProgramsDefine "un."

!macro ReadOptions
  StrCpy $Passive 0
  IntOp $WaitMs ${DEFAULT_WAIT_SECONDS} * 1000
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "--passive" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "--wait-seconds=" $R1
  ${IfNot} ${Errors}
    IntOp $WaitMs $R1 * 1000
  ${EndIf}
!macroend

; One installer or uninstaller at a time: the mutex lives as long as this process.
!macro OneAtATime
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Local\Quillet-installer") p .r0 ?e'
  Pop $1
  ${If} $1 == 183
    !insertmacro Fail 3 "Another Quillet installer is running."
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro ReadOptions
  !insertmacro OneAtATime
FunctionEnd

; An update ended the program before this install: when the install fails, the old version,
; still whole, is started again once nothing of the folder runs.
!macro RestartOldVersion
  ${If} $Passive == 1
  ${AndIf} ${FileExists} "$INSTDIR\quillet.exe"
    Call WaitForPrograms
    ${If} $0 == 0
      Exec '"$INSTDIR\quillet.exe"'
    ${EndIf}
  ${EndIf}
!macroend

; Moves the old item aside and the new one in; on a failure puts the old one back.
!macro SwapIn item
  ${If} $Failure == 0
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${item}"
      Rename "$INSTDIR\${item}" "$INSTDIR\.previous\${item}"
    ${EndIf}
    ${IfNot} ${Errors}
      Rename "$INSTDIR\.incoming\${item}" "$INSTDIR\${item}"
      ${If} ${Errors}
        Rename "$INSTDIR\.previous\${item}" "$INSTDIR\${item}"
        StrCpy $Failure 1
      ${EndIf}
    ${Else}
      StrCpy $Failure 1
    ${EndIf}
  ${EndIf}
!macroend

; Undoes a swap that went through, after a later one failed.
!macro SwapBack item
  ${IfNot} ${FileExists} "$INSTDIR\.incoming\${item}"
    Rename "$INSTDIR\${item}" "$INSTDIR\.incoming\${item}"
    ${If} ${FileExists} "$INSTDIR\.previous\${item}"
      Rename "$INSTDIR\.previous\${item}" "$INSTDIR\${item}"
    ${EndIf}
  ${EndIf}
!macroend

Section "Quillet"
  StrCpy $Failure 0
  ; Unpack beside the old version first: a full disk or a folder that cannot be written stops
  ; the install here, before anything of the old version is moved.
  ClearErrors
  CreateDirectory "$INSTDIR"
  RMDir /r "$INSTDIR\.incoming"
  RMDir /r "$INSTDIR\.previous"
  CreateDirectory "$INSTDIR\.incoming"
  CreateDirectory "$INSTDIR\.previous"
  ${If} ${Errors}
    RMDir /r "$INSTDIR\.incoming"
    RMDir /r "$INSTDIR\.previous"
    !insertmacro RestartOldVersion
    !insertmacro Fail 5 "Quillet cannot be installed into $INSTDIR: the folder cannot be written."
  ${EndIf}
  ; NSIS answers a write that fails while unpacking with a message box and the end of the
  ; install, which an unattended update cannot answer: a disk without room stops here.
  System::Call 'kernel32::GetDiskFreeSpaceExW(w "$INSTDIR", *l .r1, *l .r2, *l .r3) i .r0'
  ${If} $0 != 0
    System::Int64Op $1 < ${NEEDED_BYTES}
    Pop $2
    ${If} $2 == 1
      RMDir /r "$INSTDIR\.incoming"
      RMDir /r "$INSTDIR\.previous"
      !insertmacro RestartOldVersion
      !insertmacro Fail 5 "There is not enough room for Quillet in $INSTDIR."
    ${EndIf}
  ${EndIf}
  SetOutPath "$INSTDIR\.incoming"
  ClearErrors
  File /r "${STAGE}/*"
  ${If} ${Errors}
    SetOutPath "$INSTDIR"
    RMDir /r "$INSTDIR\.incoming"
    RMDir /r "$INSTDIR\.previous"
    !insertmacro RestartOldVersion
    !insertmacro Fail 5 "Quillet's files cannot be written into $INSTDIR."
  ${EndIf}
  SetOutPath "$INSTDIR"

  DetailPrint "Waiting for Quillet to end"
  Call WaitForPrograms
  ${If} $0 == 1
    RMDir /r "$INSTDIR\.incoming"
    RMDir /r "$INSTDIR\.previous"
    !insertmacro Fail 4 "Quillet is still running. End it and start the installer again."
  ${EndIf}

  !insertmacro SwapIn quillet.exe
  !insertmacro SwapIn quillet-cli.exe
  !insertmacro SwapIn NOTICES.txt
  !insertmacro SwapIn skills
  ${If} $Failure == 1
    !insertmacro SwapBack quillet.exe
    !insertmacro SwapBack quillet-cli.exe
    !insertmacro SwapBack NOTICES.txt
    !insertmacro SwapBack skills
    RMDir /r "$INSTDIR\.incoming"
    RMDir /r "$INSTDIR\.previous"
    !insertmacro RestartOldVersion
    !insertmacro Fail 5 "Quillet's programs cannot be replaced in $INSTDIR."
  ${EndIf}
  RMDir /r "$INSTDIR\.incoming"
  RMDir /r "$INSTDIR\.previous"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quillet.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillet.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Passive == 1
    Exec '"$INSTDIR\quillet.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro ReadOptions
  !insertmacro OneAtATime
FunctionEnd

Section "Uninstall"
  Call un.WaitForPrograms
  ${If} $0 == 1
    !insertmacro Fail 4 "Quillet is still running. End it and start the uninstaller again."
  ${EndIf}
  Delete "$INSTDIR\quillet.exe"
  Delete "$INSTDIR\quillet-cli.exe"
  Delete "$INSTDIR\NOTICES.txt"
  RMDir /r "$INSTDIR\skills"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The start-at-log-on entry would name a program that is gone.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\quillet.exe" --autostart'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
