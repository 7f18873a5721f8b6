#include "core/engine.h"

#include "core/caps.h"

namespace vprinter {

namespace {
int receipt_mm(const PrinterOptions& options)
{
    return std::clamp(options.receipt_max_mm, 1, limits::kReceiptMaxMm);
}
}  // namespace

Engine::Engine(const PrinterOptions& options, const std::function<void(const Warning&)>& on_warning,
               const std::function<void(const Raster&)>& on_receipt,
               const std::function<void(std::span<const std::uint8_t>)>& on_reply)
    : dpi(std::clamp(options.dpi, escpos::head::kResolutions.front(), escpos::head::kResolutions.back())),
      recorded_warning([this, &on_warning](const Warning& w) {
          rec.warning(w);
          if (on_warning) on_warning(w);
      }),
      warn(recorded_warning),
      s(Settings::defaults(dpi, std::clamp(options.paper_dots, 8, limits::kMaxPaperDots))),
      paper(s.print_width, escpos::head::mm_to_dots(receipt_mm(options), dpi), receipt_mm(options),
            !options.model.autocutter, warn, on_receipt),
      line(s, paper, warn), page(s, paper, warn), store(options.state_dir, warn), model(options.model),
      on_reply(on_reply)
{
    line.recorder = &rec;
    page.recorder = &rec;
    paper.recorder = &rec;
}

void Engine::put_char(const Raster& glyph, int left, int right, int underline)
{
    const bool rotate = s.rotate && !page.active();
    // Spacing past the line's end only pushes the next character to a new
    // line, which a spacing of the line's width does as well.
    const int line_end = page.active() ? page.width() : paper_width();
    left = std::min(left * s.wmul, line_end);
    right = std::min(right * s.wmul, line_end);
    const Raster& c =
        glyphs.cell(glyph, left, right, {s.wmul, s.hmul, s.bold(), s.reverse, rotate, underline});
    rec.describe_character(charset.last_code_point(),
                           {charset.last_font(), s.wmul, s.hmul, s.bold(), underline, s.reverse,
                            s.upside_down && !page.active(), rotate, page.active() ? 0 : s.justify});
    if (page.active())
        page.place(c, c.width, true);
    else
        line.place(c, c.width - right, true);
}

namespace {

void place_scaled(Page& page, const Raster& image, int sx, int sy)
{
    // Columns past the page's width can never print.
    const int shown = std::min(image.width, (page.width() + sx - 1) / sx);
    const Raster item = scaled(shown < image.width ? cropped(image, shown) : image, sx, sy);
    page.place(item, image.width * sx, false);
}

}  // namespace

// Scaled as they are drawn: a scaled copy of a large image would cost more than drawing it.
void Engine::put_image(const Raster& image, int sx, int sy)
{
    rec.describe_image(image, sx, sy);
    if (page.active()) return place_scaled(page, image, sx, sy);
    line.print_block(image, false, sx, sy);
}

void Engine::put_symbol(const Raster& symbol, int sx, int sy)
{
    if (page.active()) return place_scaled(page, symbol, sx, sy);
    line.print_block(symbol, s.upside_down, sx, sy);
}

// In page mode the cut takes what has printed so far; the page being composed stays.
void Engine::cut(bool partial)
{
    if (line.has_ink()) line.print(0);
    rec.set_end(partial ? "partial-cut" : "full-cut");
    paper.deliver();
}

void Engine::enter_page_mode()
{
    if (page.active()) return;
    if (line.has_ink()) line.print(s.line_spacing[0]);
    line.restart();
    page.enter();
}

void Engine::leave_page_mode()
{
    page.leave();
    line.restart();
}

void Engine::initialize()
{
    if (page.active()) leave_page_mode();
    line.clear();
    s = Settings::defaults(dpi, paper_width());
    matrix.reset();
    for (auto& font : user_glyphs)
        for (auto& u : font)
            if (u.defined) {
                glyphs.forget(u.glyph);
                u.defined = false;
            }
}

Step Engine::drop(std::uint64_t total, WarningCode code, std::string why)
{
    warn(code, std::move(why));
    framer.skip(total);
    return {};
}

void Engine::finish()
{
    rec.set_stream_end(framer.stream_offset());
    if (framer.drop_partial())
        warn(WarningCode::InputEndedInCommand, "input ended inside a command; its bytes were dropped");
    if (page.active() && page.drawn())
        warn(WarningCode::InputEndedInPageMode, "input ended in page mode; the unprinted page is kept");
    if (line.has_ink()) {
        warn(WarningCode::InputEndedInLine, "input ended inside a line; the line was printed");
        line.print(0);
    }
    paper.deliver_last();
}

}  // namespace vprinter
