// GS ( k two-dimensional symbols as the printer keeps them: settings and a
// stored data block per symbology, encoded when printed. Pure: the engine
// hands each GS ( k function in and draws or sends what comes out.
#pragma once

#include "symbols/zint_encoder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace vprinter::symbols {

enum class MatrixKind { Pdf417, TruncatedPdf417, QrCode, MicroQr, Aztec, DataMatrix };

struct MatrixSymbol {
    MatrixKind kind = MatrixKind::QrCode;
    int columns = 0;                    // modules across
    int rows = 0;                       // modules down (PDF417: its rows)
    std::vector<std::uint8_t> modules;  // row-major, 1 = dark
    int module_width = 0;               // dots
    int module_height = 0;              // dots
    // The printer leaves no quiet zone of its own: the references leave it to
    // the sender (a left margin, blank lines). recommended_quiet_modules is
    // what the symbology asks for, for a sender's or a test's use.
    int recommended_quiet_modules = 0;
    // What it encodes, as stored, and its error correction level ("L".."H",
    // PDF417 "0".."8"; empty where the symbology has none to choose).
    std::vector<std::uint8_t> data;
    std::string level;

    int width_dots() const { return columns * module_width; }
    int height_dots() const { return rows * module_height; }
    bool ink(int x_dot, int y_dot) const
    {
        return modules[static_cast<std::size_t>(y_dot / module_height) * columns + x_dot / module_width] != 0;
    }
};

enum class MatrixNote {
    QrModel1AsModel2,     // model 1 is printed as model 2: scanners read both, encoders make only 2
    MicroQrLevelHAsQ,     // Micro QR has no level H; the next one down is used
    ParameterOutOfRange,  // the function is ignored, the setting stays
    UnknownFunction,      // cn or fn this printer does not have: ignored
    NoData,               // print with nothing stored: nothing printed
    DataDoesNotFit,       // the data does not fit the symbol as set: nothing printed
    WiderThanPrintArea,   // nothing printed
};

std::string_view describe(MatrixNote note);

struct MatrixOutcome {
    enum class Kind { Set, Stored, Printed, Replied, Ignored, Refused };
    Kind kind = Kind::Ignored;
    std::optional<MatrixSymbol> symbol;  // when Printed
    std::vector<std::uint8_t> reply;     // when Replied
    std::vector<MatrixNote> notes;       // warnings, or why Ignored/Refused
};

class MatrixCodes {
public:
    // The print area width in dots: wider symbols are refused.
    explicit MatrixCodes(int print_width_dots = 576) : print_width_dots_(print_width_dots) {}

    // GS ( k pL pH cn fn [parameters]: parameters are the pL + pH x 256 - 2
    // bytes after fn.
    MatrixOutcome handle(std::uint8_t cn, std::uint8_t fn, std::span<const std::uint8_t> parameters);

    // Dialects that print a 2D symbol in one command: GS Z n chooses the
    // symbology (0 PDF417, 1 DataMatrix, 2 QR Code; false when n is none of
    // them) and ESC Z m n k dL dH d1...dn prints data with it, leaving the
    // GS ( k settings alone. PDF417: m data columns (0 auto), n error
    // correction level 0-8, k row height in module widths, the module width
    // from GS w. DataMatrix: k the module (m and n the size, chosen here by
    // the encoder). QR Code: m the version 1-40 (0 the smallest that holds
    // the data; data too long for the version is refused), n the level 'L',
    // 'M', 'Q' or 'H' (or 0-3), k the module.
    bool select_one_command_symbology(std::uint8_t n);
    MatrixOutcome print_one_command(std::uint8_t m, std::uint8_t n, std::uint8_t k, int module_width,
                                    std::span<const std::uint8_t> data) const;

    // ESC @: settings back to their defaults, stored data dropped.
    void reset() { *this = MatrixCodes(print_width_dots_); }
    void set_print_width(int dots) { print_width_dots_ = dots; }

private:
    struct Pdf417Settings {
        int columns = 0;  // 0 auto, 1-30
        int rows = 0;     // 0 auto, 3-90
        int module_width = 3;
        int row_height = 3;  // in module widths
        bool by_ratio = true;
        int ecc = 1;  // level 0-8, or ratio 1-40 (x 10 %)
        bool truncated = false;
    };
    struct QrSettings {
        int model = 2;  // 1, 2, 3 (micro)
        int module = 3;
        int ecc = 0;      // 0 L, 1 M, 2 Q, 3 H
        int version = 0;  // 0 automatic, 1-40 (ESC Z only)
    };
    struct SimpleSettings {
        int module = 3;
    };

    MatrixOutcome pdf417(std::uint8_t fn, std::span<const std::uint8_t> p);
    MatrixOutcome qr(std::uint8_t fn, std::span<const std::uint8_t> p);
    MatrixOutcome simple(std::uint8_t cn, std::uint8_t fn, std::span<const std::uint8_t> p);
    MatrixOutcome encode(std::uint8_t cn);
    // zint_encode, remembered: a stream that prints a large symbol over and
    // over, or switches among a few settings, encodes each one once.
    const ZintModules& encoded(const ZintRequest& request, std::span<const std::uint8_t> data);
    MatrixOutcome size_reply(std::uint8_t cn, std::uint8_t identifier);

    int print_width_dots_;
    Pdf417Settings pdf417_;
    QrSettings qr_;
    SimpleSettings aztec_;
    SimpleSettings data_matrix_;
    std::array<std::vector<std::uint8_t>, 7> stored_;  // by cn - 48
    std::uint8_t one_command_cn_ = 49;                 // GS Z: QR Code until chosen
    struct Encoded {
        ZintRequest request;
        std::vector<std::uint8_t> data;
        ZintModules modules;
    };
    std::vector<Encoded> encoded_;  // the most recent last
};

}  // namespace vprinter::symbols
