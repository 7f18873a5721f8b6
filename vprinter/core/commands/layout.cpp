// Commands that move the print position, print lines and pages, and cut.
#include "core/engine.h"
#include "core/commands/handlers.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vprinter::handlers {

void line_feed(Engine& e, Bytes)
{
    if (e.page.active())
        e.page.newline(e.s.line_spacing[1]);
    else
        e.line.print(e.s.line_spacing[0]);
}

void horizontal_tab(Engine& e, Bytes)
{
    if (e.page.active())
        e.page.tab();
    else
        e.line.tab();
}

void form_feed(Engine& e, Bytes)
{
    if (!e.page.active()) return;
    e.page.print();
    e.leave_page_mode();
}

void cancel(Engine& e, Bytes)
{
    if (e.page.active()) e.page.clear();
}

void print_page(Engine& e, Bytes)
{
    if (e.page.active()) e.page.print();
}

namespace {

// Along the paper in page directions 1 and 3, where x runs in the vertical unit.
int x_dots(const Engine& e, int units)
{
    return e.page.active() && e.s.direction % 2 ? e.s.vdots(units) : e.s.hdots(units);
}

int y_dots(const Engine& e, int units) { return e.s.direction % 2 ? e.s.hdots(units) : e.s.vdots(units); }

void set_x(Engine& e, int dots, bool relative)
{
    if (e.page.active())
        e.page.set_x(dots, relative);
    else
        e.line.set_x(dots, relative);
}

}  // namespace

void absolute_x(Engine& e, Bytes b) { set_x(e, x_dots(e, u16(b[2], b[3])), false); }

void relative_x(Engine& e, Bytes b) { set_x(e, x_dots(e, static_cast<std::int16_t>(u16(b[2], b[3]))), true); }

void feed_dots(Engine& e, Bytes b)
{
    if (e.page.active())
        e.page.feed(e.s.vdots(b[2]));
    else
        e.line.print(e.s.vdots(b[2]));
}

void feed_lines(Engine& e, Bytes b)
{
    if (e.page.active())
        e.page.newline(e.s.line_spacing[1] * b[2]);
    else
        e.line.print(e.s.line_spacing[0] * b[2]);
}

// ESC e n prints the line; the paper has passed the cutter and is not pulled
// back, as on printers without reverse feed.
void feed_lines_back(Engine& e, Bytes b)
{
    if (e.page.active()) return e.warn(WarningCode::NotInPageMode, "ESC e in page mode ignored");
    if (e.line.has_ink()) e.line.print(0);
    if (b[2] > 0)
        e.warn(WarningCode::NotSupported,
               "ESC e " + std::to_string(b[2]) + ": reverse feed not done; the line was printed");
}

void page_mode(Engine& e, Bytes) { e.enter_page_mode(); }

void standard_mode(Engine& e, Bytes)
{
    if (e.page.active()) e.leave_page_mode();
}

void direction(Engine& e, Bytes b)
{
    if (b[2] % 48 <= 3) e.page.set_direction(b[2] % 48);
}

void page_area(Engine& e, Bytes b)
{
    e.page.set_area(e.s.hdots(u16(b[2], b[3])), e.s.vdots(u16(b[4], b[5])), e.s.hdots(u16(b[6], b[7])),
                    e.s.vdots(u16(b[8], b[9])));
}

void initialize(Engine& e, Bytes) { e.initialize(); }

namespace {

using escpos::form::cuts_at_once;
bool feeds_then_cuts(std::uint8_t m)
{
    return m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104;
}

// A printer without an autocutter does not cut; the paper is torn off by hand.
bool has_cutter(Engine& e, const std::string& command, std::string_view instead)
{
    if (e.model.autocutter) return true;
    e.warn(WarningCode::NoCutter, command + ": no autocutter on this printer; " + std::string(instead));
    return false;
}

}  // namespace

void cut(Engine& e, Bytes b)
{
    if (has_cutter(e, std::string("ESC ") + static_cast<char>(b[1]), "ignored")) e.cut(true);
}

void cut_after_feed(Engine& e, Bytes b)
{
    if (!cuts_at_once(b[2]) && !feeds_then_cuts(b[2]))
        return e.warn(WarningCode::InvalidParameters,
                      "GS V with unknown mode " + std::to_string(b[2]) + " skipped");
    // Without a cutter, the feed-and-cut modes 65 and 66 still feed; the others do nothing.
    const bool feeds_alone = b[2] == 65 || b[2] == 66;
    const bool cutter =
        has_cutter(e, "GS V " + std::to_string(b[2]), feeds_alone ? "paper fed, not cut" : "ignored");
    if (!cutter && !feeds_alone) return;
    if (!cuts_at_once(b[2])) {
        if (e.page.active())
            e.paper.feed(e.s.vdots(b[3]));
        else
            e.line.print(e.s.vdots(b[3]));
    }
    if (cutter) e.cut(b[2] == 1 || b[2] == 49 || b[2] == 66 || b[2] == 98 || b[2] == 104);
}

void absolute_y(Engine& e, Bytes b)
{
    if (e.page.active()) e.page.set_y(y_dots(e, u16(b[2], b[3])));
}

void relative_y(Engine& e, Bytes b)
{
    if (e.page.active()) e.page.move_y(y_dots(e, static_cast<std::int16_t>(u16(b[2], b[3]))));
}

}  // namespace vprinter::handlers
