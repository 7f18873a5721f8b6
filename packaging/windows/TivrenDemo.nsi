; The TIVREN Demo installer. makensis gets from the build:
;   -DTARGET=amd64-unicode|x86-unicode  -DVERSION=1.22.0.7
;   -DFILES=folder holding TivrenDemo.exe, tivren.dll and the four logos
;   -DOUTFILE=installer to write
Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "TIVREN Demo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TivrenDemo"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
!if "${TARGET}" == "amd64-unicode"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
InstallDir "$PROGRAMFILES32\${PRODUCT}"
!endif
VIProductVersion ${VERSION}
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=2052 "CompanyName" "TIVREN Demo developers"
VIAddVersionKey /LANG=2052 "LegalCopyright" "TIVREN Demo developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!macro ProgramFiles verb
  ${verb} "$INSTDIR\TivrenDemo.exe"
  ${verb} "$INSTDIR\tivren.dll"
  ${verb} "$INSTDIR\Miss you.bmp"
  ${verb} "$INSTDIR\Young.bmp"
  ${verb} "$INSTDIR\Look.bmp"
  ${verb} "$INSTDIR\Ashen.bmp"
!macroend

Section
  !if "${TARGET}" == "amd64-unicode"
    SetRegView 64
  !endif
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; The library looks for the logos beside the program first.
  File "${FILES}/TivrenDemo.exe"
  File "${FILES}/tivren.dll"
  File "${FILES}/Miss you.bmp"
  File "${FILES}/Young.bmp"
  File "${FILES}/Look.bmp"
  File "${FILES}/Ashen.bmp"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\TivrenDemo.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "TIVREN Demo developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TivrenDemo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes only what the installer put there, so a folder the user chose
; that holds other files keeps them.
Section "Uninstall"
  !if "${TARGET}" == "amd64-unicode"
    SetRegView 64
  !endif
  SetShellVarContext all
  !insertmacro ProgramFiles Delete
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
