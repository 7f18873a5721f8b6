// GS ( k: two-dimensional symbols, kept and encoded by symbols::MatrixCodes.
#include "core/engine.h"
#include "core/handlers.h"

#include <string>

namespace vprinter::handlers {

namespace {

void warn_about(Engine& e, symbols::MatrixNote note, int cn, int fn)
{
    using symbols::MatrixNote;
    const std::string text =
        "GS ( k cn " + std::to_string(cn) + " fn " + std::to_string(fn) + ": " + std::string(describe(note));
    switch (note) {
    case MatrixNote::QrModel1AsModel2:
    case MatrixNote::MicroQrLevelHAsQ:
        return e.warn(WarningCode::SymbolSubstituted, text);
    case MatrixNote::ParameterOutOfRange:
        return e.warn(WarningCode::InvalidParameters, text);
    case MatrixNote::UnknownFunction:
        return e.warn(WarningCode::NotSupported, text);
    case MatrixNote::NoData:
        return e.warn(WarningCode::SymbolNoData, text);
    case MatrixNote::DataDoesNotFit:
        return e.warn(WarningCode::SymbolDataDoesNotFit, text);
    case MatrixNote::WiderThanPrintArea:
        return e.warn(WarningCode::BarcodeTooWide, text);
    }
}

// A dot a module: the engine scales it by the module size as it draws, so a
// large symbol printed over and over is never copied at its printed size.
Raster module_raster(const symbols::MatrixSymbol& symbol)
{
    return {symbol.columns, symbol.rows, symbol.modules};
}

void matrix_code(Engine& e, Bytes p)
{
    if (p.size() < 2) return e.warn(WarningCode::InvalidParameters, "GS ( k too short; skipped");
    const int cn = p[0], fn = p[1];
    // Symbols wider than where they would print are refused before they are drawn.
    e.matrix.set_print_width(e.page.active() ? e.page.width() : print_area(e.s, e.paper_width()).width);
    const auto outcome = e.matrix.handle(p[0], p[1], p.subspan(2));
    for (const auto note : outcome.notes) warn_about(e, note, cn, fn);
    if (outcome.kind == symbols::MatrixOutcome::Kind::Printed && outcome.symbol)
        e.put_symbol(module_raster(*outcome.symbol), outcome.symbol->module_width,
                     outcome.symbol->module_height);
    else if (outcome.kind == symbols::MatrixOutcome::Kind::Replied)
        e.reply(outcome.reply);
}

}  // namespace

void parenthesis_functions(Engine& e, Bytes b)
{
    if (b[2] == 'k') return matrix_code(e, b.subspan(5));
    graphics(e, b);
}

}  // namespace vprinter::handlers
