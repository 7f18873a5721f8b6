// The modes and values that commands set.
#include "core/commands/handlers.h"
#include "core/engine.h"

#include <escpos/head.h>

#include <string>

namespace vprinter::handlers {

// Mode selectors take n and the ASCII digit '0' + n alike.
namespace {
int selector(std::uint8_t n) { return n % 48; }
}  // namespace

void right_spacing(Engine& e, Bytes b) { e.s.right_spacing[e.mode()] = e.hdots_on_paper(b[2]); }

void print_mode(Engine& e, Bytes b)
{
    e.s.font = b[2] & 1 ? Font::B : Font::A;
    e.s.emphasis = b[2] & 0x08;
    e.s.hmul = b[2] & 0x10 ? 2 : 1;
    e.s.wmul = b[2] & 0x20 ? 2 : 1;
    e.s.underline = b[2] & 0x80 ? 1 : 0;
}

void underline(Engine& e, Bytes b)
{
    if (selector(b[2]) <= 2) e.s.underline = selector(b[2]);
}

void default_line_spacing(Engine& e, Bytes) { e.s.line_spacing[e.mode()] = e.s.default_line_spacing(); }

void line_spacing(Engine& e, Bytes b) { e.s.line_spacing[e.mode()] = e.s.vdots(b[2]); }

void tab_stops(Engine& e, Bytes b)
{
    const int column = (metrics(e.s.font).width + e.s.right_spacing[e.mode()]) * e.s.wmul;
    e.s.tabs.clear();
    int last = 0;
    for (std::size_t i = 2; i < b.size() && b[i] != 0; ++i) {
        if (b[i] * column <= last) break;  // positions must ascend
        last = b[i] * column;
        e.s.tabs.push_back(last);
    }
}

void emphasis(Engine& e, Bytes b) { e.s.emphasis = b[2] & 1; }
void double_strike(Engine& e, Bytes b) { e.s.double_strike = b[2] & 1; }

void font(Engine& e, Bytes b)
{
    if (selector(b[2]) <= 2) e.s.font = selector(b[2]) == 0 ? Font::A : Font::B;
}

void rotate(Engine& e, Bytes b)
{
    if (selector(b[2]) <= 2) e.s.rotate = selector(b[2]) != 0;
}

void justify(Engine& e, Bytes b)
{
    if (selector(b[2]) <= 2) e.s.justify = selector(b[2]);
}

void upside_down(Engine& e, Bytes b)
{
    e.s.upside_down = b[2] & 1;
    e.line.upside_down_changed();
}

void cjk_print_mode(Engine& e, Bytes b)
{
    e.s.wmul = b[2] & 0x04 ? 2 : 1;
    e.s.hmul = b[2] & 0x08 ? 2 : 1;
    e.s.cjk_underline = b[2] & 0x80 ? 1 : 0;
}

void cjk_on(Engine& e, Bytes) { e.s.chinese = true; }
void cjk_off(Engine& e, Bytes) { e.s.chinese = false; }

void cjk_underline(Engine& e, Bytes b)
{
    if (selector(b[2]) <= 2) e.s.cjk_underline = selector(b[2]);
}

void cjk_quadruple(Engine& e, Bytes b) { e.s.wmul = e.s.hmul = b[2] & 1 ? 2 : 1; }

void cjk_spacing(Engine& e, Bytes b)
{
    e.s.cjk_left[e.mode()] = e.hdots_on_paper(b[2]);
    e.s.cjk_right[e.mode()] = e.hdots_on_paper(b[3]);
}

void character_size(Engine& e, Bytes b)
{
    if ((b[2] & 0x88) != 0) return;
    e.s.wmul = (b[2] >> 4 & 7) + 1;
    e.s.hmul = (b[2] & 7) + 1;
}

void reverse(Engine& e, Bytes b) { e.s.reverse = b[2] & 1; }

void hri_position(Engine& e, Bytes b)
{
    if (selector(b[2]) <= 3) e.s.hri_position = selector(b[2]);
}

void left_margin(Engine& e, Bytes b) { e.s.left_margin = e.hdots_on_paper(u16(b[2], b[3])); }

void motion_units(Engine& e, Bytes b)
{
    e.s.hunit = b[2] ? b[2] : e.s.dpi;
    e.s.vunit = b[3] ? b[3] : escpos::head::default_vertical_unit(e.s.dpi);
}

void print_width(Engine& e, Bytes b)
{
    e.s.print_width = e.hdots_on_paper(u16(b[2], b[3]));
    if (e.s.print_width == 0) e.s.print_width = e.paper_width();
}

void hri_font(Engine& e, Bytes b) { e.s.hri_font = selector(b[2]) == 1 ? Font::B : Font::A; }

void bar_height(Engine& e, Bytes b)
{
    if (b[2] > 0) e.s.bar_height = b[2];
}

void bar_module(Engine& e, Bytes b)
{
    if (b[2] >= escpos::limits::kMinBarcodeModule && b[2] <= escpos::limits::kMaxBarcodeModule)
        e.s.bar_module = b[2];
    else
        e.warn(WarningCode::InvalidParameters, "GS w " + std::to_string(b[2]) + " outside 2-6 ignored");
}

}  // namespace vprinter::handlers
