#include "Recorder.h"

#include <iconv.h>

#include <cstdio>
#include <initializer_list>
#include <variant>

#include "TivrenFuncs.h"

namespace recorder {
namespace {

struct Script {
    int32_t openResult = 0;
    int32_t queryResult = POS_SUCCESS;
    unsigned char status = 0x01;
    std::vector<Failure> failures;
};

Script script;
std::vector<Call> calls;

std::string Hex(std::string_view bytes)
{
    std::string out = "<";
    for (unsigned char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", c);
        if (out.size() > 1) out += ' ';
        out += digits;
    }
    return out + ">";
}

}  // namespace

std::optional<std::string> DecodeGbk(std::string_view gbk)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(gbk);
    std::string out(gbk.size() * 2 + 4, '\0');
    char* src = in.data();
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

namespace {

std::string Quote(const char* text)
{
    if (text == nullptr) return "null";
    const auto utf8 = DecodeGbk(text);
    if (!utf8) return Hex(text);
    return '"' + *utf8 + '"';
}

using Arg = std::variant<int32_t, const char*, const char* const*>;

int32_t Record(const char* name, std::initializer_list<Arg> args, int32_t result = POS_SUCCESS)
{
    Call call{name, std::string(name) + "(", {}};
    bool first = true;
    for (const Arg& arg : args) {
        if (!first) call.line += ", ";
        first = false;
        if (const auto* number = std::get_if<int32_t>(&arg)) {
            call.line += std::to_string(*number);
        } else if (const auto* text = std::get_if<const char*>(&arg)) {
            call.line += Quote(*text);
            if (*text != nullptr) call.texts.emplace_back(*text);
        } else {
            // A list of texts, shown up to and including its null entry.
            const char* const* list = std::get<const char* const*>(arg);
            call.line += '[';
            for (int i = 0; list != nullptr && i < 16; ++i) {
                if (i > 0) call.line += ", ";
                call.line += Quote(list[i]);
                if (list[i] == nullptr) break;
                call.texts.emplace_back(list[i]);
            }
            call.line += ']';
        }
    }
    call.line += ')';
    calls.push_back(std::move(call));
    const int occurrence = Count(name);
    for (const Failure& failure : script.failures)
        if (failure.name == name && (failure.occurrence == 0 || failure.occurrence == occurrence))
            return failure.result;
    return result;
}

}  // namespace

void Reset()
{
    script = Script{};
    calls.clear();
}

const std::vector<Call>& Calls() { return calls; }

std::vector<std::string> Lines()
{
    std::vector<std::string> lines;
    for (const Call& call : calls) lines.push_back(call.line);
    return lines;
}

int Count(std::string_view name)
{
    int count = 0;
    for (const Call& call : calls) count += call.name == name ? 1 : 0;
    return count;
}

void Fail(Failure failure) { script.failures.push_back(std::move(failure)); }

void SetOpenResult(int32_t result) { script.openResult = result; }

void SetQueryResult(int32_t result, unsigned char status)
{
    script.queryResult = result;
    script.status = status;
}

}  // namespace recorder

using recorder::Record;

extern "C" {

int32_t POS_Open(const char* name, int32_t baud, int32_t data_bits, int32_t parity, int32_t stop_bits,
                 int32_t flow_control)
{
    return Record("POS_Open", {name, baud, data_bits, parity, stop_bits, flow_control},
                  recorder::script.openResult);
}
int32_t POS_Close(void) { return Record("POS_Close", {}); }
int32_t POS_RTQueryStatus(unsigned char* status)
{
    const int32_t result = Record("POS_RTQueryStatus", {}, recorder::script.queryResult);
    // Like a failing device, a failed query leaves the byte alone.
    if (result == POS_SUCCESS && status != nullptr) *status = recorder::script.status;
    return result;
}
int32_t POS_SetMode(int32_t mode) { return Record("POS_SetMode", {mode}); }
int32_t POS_SetMotionUnit(int32_t horizontal, int32_t vertical)
{
    return Record("POS_SetMotionUnit", {horizontal, vertical});
}
int32_t POS_SetRightSpacing(int32_t spacing) { return Record("POS_SetRightSpacing", {spacing}); }
int32_t POS_SetLineSpacing(int32_t spacing) { return Record("POS_SetLineSpacing", {spacing}); }
int32_t POS_FeedLine(void) { return Record("POS_FeedLine", {}); }
int32_t POS_CutPaper(int32_t mode, int32_t feed) { return Record("POS_CutPaper", {mode, feed}); }
int32_t POS_PreDownloadBmpsToFlash(const char* const* files, int32_t count, int32_t conversion)
{
    return Record("POS_PreDownloadBmpsToFlash", {files, count, conversion});
}
int32_t POS_PreDownloadBmpToRAM(const char* file, int32_t image)
{
    return Record("POS_PreDownloadBmpToRAM", {file, image});
}
int32_t POS_S_TextOut(const char* text, int32_t x, int32_t width_scale, int32_t height_scale, int32_t font,
                      int32_t style)
{
    return Record("POS_S_TextOut", {text, x, width_scale, height_scale, font, style});
}
int32_t POS_S_SetBarcode(const char* data, int32_t x, int32_t type, int32_t module_width, int32_t height,
                         int32_t hri_font, int32_t hri_position, int32_t length)
{
    return Record("POS_S_SetBarcode", {data, x, type, module_width, height, hri_font, hri_position, length});
}
int32_t POS_S_PrintBmpInFlash(int32_t image, int32_t x, int32_t scale)
{
    return Record("POS_S_PrintBmpInFlash", {image, x, scale});
}
int32_t POS_PL_SetArea(int32_t left, int32_t top, int32_t width, int32_t height, int32_t direction)
{
    return Record("POS_PL_SetArea", {left, top, width, height, direction});
}
int32_t POS_PL_Clear(void) { return Record("POS_PL_Clear", {}); }
int32_t POS_PL_TextOut(const char* text, int32_t x, int32_t y, int32_t width_scale, int32_t height_scale,
                       int32_t font, int32_t style)
{
    return Record("POS_PL_TextOut", {text, x, y, width_scale, height_scale, font, style});
}
int32_t POS_PL_SetBarcode(const char* data, int32_t x, int32_t y, int32_t type, int32_t module_width,
                          int32_t height, int32_t hri_font, int32_t hri_position, int32_t length)
{
    return Record("POS_PL_SetBarcode",
                  {data, x, y, type, module_width, height, hri_font, hri_position, length});
}
int32_t POS_PL_PrintBmpInRAM(int32_t image, int32_t x, int32_t y, int32_t scale)
{
    return Record("POS_PL_PrintBmpInRAM", {image, x, y, scale});
}
int32_t POS_PL_Print(void) { return Record("POS_PL_Print", {}); }

}  // extern "C"
