#include "core/settings.h"

#include <escpos/head.h>

#include <string>

namespace vprinter {

Settings Settings::defaults(int dpi, int paper_w)
{
    Settings s;
    s.dpi = dpi;
    s.hunit = dpi;
    s.vunit = escpos::head::default_vertical_unit(dpi);
    s.line_spacing.fill(s.default_line_spacing());
    s.print_width = paper_w;
    s.area = s.default_area(paper_w);
    for (int i = 1; i <= 32; ++i) s.tabs.push_back(i * 8 * 12);
    return s;
}

}  // namespace vprinter
