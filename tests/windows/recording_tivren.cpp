// A stand-in tivren.dll with the library's exports: each call appends its
// name, one line, to the file named by TIVREN_RECORD_FILE, and succeeds. The
// status byte is 01 unless TIVREN_RECORD_STATUS gives another, in hex.
#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "TivrenFuncs.h"

namespace {

int32_t Record(std::string_view name, int32_t result = POS_SUCCESS)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"TIVREN_RECORD_FILE", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return result;
    const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return result;
    std::string line(name);
    line += '\n';
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return result;
}

}  // namespace

extern "C" {

int32_t TIVREN_CALL POS_Open(const char*, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return Record("POS_Open", 0);
}
int32_t TIVREN_CALL POS_Close(void) { return Record("POS_Close"); }
int32_t TIVREN_CALL POS_RTQueryStatus(unsigned char* status)
{
    wchar_t hex[8] = {};
    const DWORD length = GetEnvironmentVariableW(L"TIVREN_RECORD_STATUS", hex, 8);
    const unsigned long value =
        length > 0 && length < 8 ? std::wcstoul(hex, nullptr, 16) : POS_STATUS_DRAWER_CLOSED;
    if (status != nullptr) *status = static_cast<unsigned char>(value);
    return Record("POS_RTQueryStatus");
}
int32_t TIVREN_CALL POS_SetMode(int32_t) { return Record("POS_SetMode"); }
int32_t TIVREN_CALL POS_SetMotionUnit(int32_t, int32_t) { return Record("POS_SetMotionUnit"); }
int32_t TIVREN_CALL POS_SetRightSpacing(int32_t) { return Record("POS_SetRightSpacing"); }
int32_t TIVREN_CALL POS_SetLineSpacing(int32_t) { return Record("POS_SetLineSpacing"); }
int32_t TIVREN_CALL POS_FeedLine(void) { return Record("POS_FeedLine"); }
int32_t TIVREN_CALL POS_CutPaper(int32_t, int32_t) { return Record("POS_CutPaper"); }
int32_t TIVREN_CALL POS_PreDownloadBmpsToFlash(const char* const*, int32_t, int32_t)
{
    return Record("POS_PreDownloadBmpsToFlash");
}
int32_t TIVREN_CALL POS_PreDownloadBmpToRAM(const char*, int32_t)
{
    return Record("POS_PreDownloadBmpToRAM");
}
int32_t TIVREN_CALL POS_S_TextOut(const char*, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return Record("POS_S_TextOut");
}
int32_t TIVREN_CALL POS_S_SetBarcode(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                     int32_t)
{
    return Record("POS_S_SetBarcode");
}
int32_t TIVREN_CALL POS_S_PrintBmpInFlash(int32_t, int32_t, int32_t)
{
    return Record("POS_S_PrintBmpInFlash");
}
int32_t TIVREN_CALL POS_PL_SetArea(int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return Record("POS_PL_SetArea");
}
int32_t TIVREN_CALL POS_PL_Clear(void) { return Record("POS_PL_Clear"); }
int32_t TIVREN_CALL POS_PL_TextOut(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return Record("POS_PL_TextOut");
}
int32_t TIVREN_CALL POS_PL_SetBarcode(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t)
{
    return Record("POS_PL_SetBarcode");
}
int32_t TIVREN_CALL POS_PL_PrintBmpInRAM(int32_t, int32_t, int32_t, int32_t)
{
    return Record("POS_PL_PrintBmpInRAM");
}
int32_t TIVREN_CALL POS_PL_Print(void) { return Record("POS_PL_Print"); }

}  // extern "C"
