#include "Gbk.h"

#include <windows.h>

#include <string>

namespace {

constexpr UINT kGbk = 936;

// MultiByteToWideChar and back, refusing nothing: what has no counterpart
// becomes the system's default character, and the result says so.
GbkText Convert(UINT from, UINT to, std::string_view in)
{
    if (in.size() > kMaxGbkText) return {{}, GbkError::TooLong};
    if (in.empty()) return {};
    const int inLength = static_cast<int>(in.size());
    const int wideLength = MultiByteToWideChar(from, 0, in.data(), inLength, nullptr, 0);
    if (wideLength <= 0) return {std::string(in.size(), '?'), GbkError::NoConverter};
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(from, 0, in.data(), inLength, wide.data(), wideLength);

    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = to == CP_UTF8 ? nullptr : &usedDefault;  // CP_UTF8 takes no default character
    const int outLength =
        WideCharToMultiByte(to, 0, wide.data(), wideLength, nullptr, 0, nullptr, usedDefaultOut);
    if (outLength <= 0) return {std::string(in.size(), '?'), GbkError::NoConverter};
    std::string out(static_cast<std::size_t>(outLength), '\0');
    WideCharToMultiByte(to, 0, wide.data(), wideLength, out.data(), outLength, "?", usedDefaultOut);
    const bool replaced = usedDefault || wide.find(L'\xFFFD') != std::wstring::npos;
    return {std::move(out), replaced ? GbkError::Unconvertible : GbkError::None};
}

}  // namespace

GbkText ToGbk(std::string_view utf8) { return Convert(CP_UTF8, kGbk, utf8); }

GbkText FromGbk(std::string_view gbk) { return Convert(kGbk, CP_UTF8, gbk); }
