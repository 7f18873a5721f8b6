#include "symbols/matrix_codes.h"

#include "symbols/zint_encoder.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <zint.h>

namespace vprinter::symbols {

namespace {

constexpr std::uint8_t kPdf417 = 48, kQr = 49, kAztec = 53, kDataMatrix = 54;
constexpr std::uint8_t kFnStore = 80, kFnPrint = 81, kFnSize = 82;

using Kind = MatrixOutcome::Kind;

MatrixOutcome outcome(Kind kind, std::vector<MatrixNote> notes = {})
{
    MatrixOutcome o;
    o.kind = kind;
    o.notes = std::move(notes);
    return o;
}

MatrixOutcome ignored(MatrixNote why) { return outcome(Kind::Ignored, {why}); }

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// PDF417 rows hold 17-module codewords between a start and a left row
// indicator (34 modules) and a right row indicator and stop (35, or a
// one-module stop alone when truncated).
int pdf417_data_columns(int width, bool truncated)
{
    return truncated ? (width - 35) / 17 : (width - 69) / 17;
}

// The error correction level whose 2^(level+1) codewords are at least the
// ratio (x 10 %) of the data codewords.
int pdf417_level_for_ratio(int data_codewords, int ratio)
{
    const int needed = (data_codewords * ratio + 9) / 10;
    int level = 0;
    while (level < 8 && (2 << level) < needed) ++level;
    return level;
}

}  // namespace

std::string_view describe(MatrixNote note)
{
    switch (note) {
    case MatrixNote::QrModel1AsModel2:
        return "QR Code model 1 printed as model 2";
    case MatrixNote::MicroQrLevelHAsQ:
        return "Micro QR has no level H: printed with level Q";
    case MatrixNote::ParameterOutOfRange:
        return "2D symbol setting out of range: ignored";
    case MatrixNote::UnknownFunction:
        return "2D symbol function not supported: ignored";
    case MatrixNote::NoData:
        return "2D symbol printed with no data stored: nothing printed";
    case MatrixNote::DataDoesNotFit:
        return "2D symbol data does not fit its settings: nothing printed";
    case MatrixNote::WiderThanPrintArea:
        return "2D symbol wider than the print area: nothing printed";
    }
    return "?";
}

MatrixOutcome MatrixCodes::handle(std::uint8_t cn, std::uint8_t fn, std::span<const std::uint8_t> p)
{
    if (cn != kPdf417 && cn != kQr && cn != kAztec && cn != kDataMatrix)
        return ignored(MatrixNote::UnknownFunction);
    if ((fn == kFnStore || fn == kFnPrint || fn == kFnSize) && (p.empty() || p[0] != 48))
        return ignored(MatrixNote::ParameterOutOfRange);
    switch (cn) {
    case kPdf417:
        return pdf417(fn, p);
    case kQr:
        return qr(fn, p);
    case kAztec:
    case kDataMatrix:
        return simple(cn, fn, p);
    default:
        return ignored(MatrixNote::UnknownFunction);
    }
}

MatrixOutcome MatrixCodes::pdf417(std::uint8_t fn, std::span<const std::uint8_t> p)
{
    auto set = [&](int& field, bool ok, int value) {
        if (!ok) return ignored(MatrixNote::ParameterOutOfRange);
        field = value;
        return outcome(Kind::Set);
    };
    const int n = p.size() == 1 ? p[0] : -1;
    switch (fn) {
    case 65:
        return set(pdf417_.columns, in(n, 0, 30), n);
    case 66:
        return set(pdf417_.rows, n == 0 || in(n, 3, 90), n);
    case 67:
        return set(pdf417_.module_width, in(n, 2, 8), n);
    case 68:
        return set(pdf417_.row_height, in(n, 2, 8), n);
    case 69: {
        if (p.size() != 2) return ignored(MatrixNote::ParameterOutOfRange);
        if (p[0] == 48 && in(p[1], 48, 56)) {
            pdf417_.by_ratio = false;
            pdf417_.ecc = p[1] - 48;
        } else if (p[0] == 49 && in(p[1], 1, 40)) {
            pdf417_.by_ratio = true;
            pdf417_.ecc = p[1];
        } else {
            return ignored(MatrixNote::ParameterOutOfRange);
        }
        return outcome(Kind::Set);
    }
    case 70:
        if (n != 0 && n != 1) return ignored(MatrixNote::ParameterOutOfRange);
        pdf417_.truncated = n == 1;
        return outcome(Kind::Set);
    case kFnStore:
        stored_[kPdf417 - 48].assign(p.begin() + 1, p.end());
        return outcome(Kind::Stored);
    case kFnPrint:
        return encode(kPdf417);
    case kFnSize:
        return size_reply(kPdf417, 0x2F);
    default:
        return ignored(MatrixNote::UnknownFunction);
    }
}

MatrixOutcome MatrixCodes::qr(std::uint8_t fn, std::span<const std::uint8_t> p)
{
    switch (fn) {
    case 65:
        if (p.size() != 2 || !in(p[0], 49, 51) || p[1] != 0) return ignored(MatrixNote::ParameterOutOfRange);
        qr_.model = p[0] - 48;
        return outcome(Kind::Set);
    case 67:
        if (p.size() != 1 || !in(p[0], 1, 16)) return ignored(MatrixNote::ParameterOutOfRange);
        qr_.module = p[0];
        return outcome(Kind::Set);
    case 69:
        if (p.size() != 1 || !in(p[0], 48, 51)) return ignored(MatrixNote::ParameterOutOfRange);
        qr_.ecc = p[0] - 48;
        return outcome(Kind::Set);
    case kFnStore:
        stored_[kQr - 48].assign(p.begin() + 1, p.end());
        return outcome(Kind::Stored);
    case kFnPrint:
        return encode(kQr);
    case kFnSize:
        return size_reply(kQr, 0x36);
    default:
        return ignored(MatrixNote::UnknownFunction);
    }
}

MatrixOutcome MatrixCodes::simple(std::uint8_t cn, std::uint8_t fn, std::span<const std::uint8_t> p)
{
    SimpleSettings& s = cn == kAztec ? aztec_ : data_matrix_;
    switch (fn) {
    case 67:
        if (p.size() != 1 || !in(p[0], 2, 16)) return ignored(MatrixNote::ParameterOutOfRange);
        s.module = p[0];
        return outcome(Kind::Set);
    case kFnStore:
        stored_[cn - 48].assign(p.begin() + 1, p.end());
        return outcome(Kind::Stored);
    case kFnPrint:
        return encode(cn);
    default:
        return ignored(MatrixNote::UnknownFunction);
    }
}

const ZintModules& MatrixCodes::encoded(const ZintRequest& request, std::span<const std::uint8_t> data)
{
    constexpr std::size_t kRemembered = 8;
    const auto same = [&](const Encoded& e) {
        return e.request == request && std::equal(e.data.begin(), e.data.end(), data.begin(), data.end());
    };
    if (const auto it = std::find_if(encoded_.begin(), encoded_.end(), same); it != encoded_.end()) {
        std::rotate(it, it + 1, encoded_.end());
        return encoded_.back().modules;
    }
    if (encoded_.size() == kRemembered) encoded_.erase(encoded_.begin());
    encoded_.push_back({request, {data.begin(), data.end()}, zint_encode(request, data)});
    return encoded_.back().modules;
}

MatrixOutcome MatrixCodes::encode(std::uint8_t cn)
{
    std::vector<MatrixNote> notes;
    const std::vector<std::uint8_t>& data = stored_[cn - 48];
    if (data.empty()) return outcome(Kind::Refused, {MatrixNote::NoData});

    MatrixSymbol s;
    ZintRequest request;
    switch (cn) {
    case kPdf417: {
        const Pdf417Settings& p = pdf417_;
        s.kind = p.truncated ? MatrixKind::TruncatedPdf417 : MatrixKind::Pdf417;
        request = {.symbology = p.truncated ? BARCODE_PDF417COMP : BARCODE_PDF417,
                   .option_1 = p.ecc,
                   .option_2 = p.columns,
                   .option_3 = p.rows};
        if (p.by_ratio) {
            const ZintModules& probe =
                encoded({.symbology = request.symbology, .option_1 = 0, .option_2 = p.columns}, data);
            if (!probe.ok) return outcome(Kind::Refused, {MatrixNote::DataDoesNotFit});
            const int data_codewords = probe.height * pdf417_data_columns(probe.width, p.truncated) - 2;
            request.option_1 = pdf417_level_for_ratio(data_codewords, p.ecc);
        }
        s.module_width = p.module_width;
        s.module_height = p.module_width * p.row_height;
        s.recommended_quiet_modules = 2;
        break;
    }
    case kQr: {
        int ecc = qr_.ecc;
        if (qr_.model == 1) notes.push_back(MatrixNote::QrModel1AsModel2);
        if (qr_.model == 3 && ecc == 3) {
            notes.push_back(MatrixNote::MicroQrLevelHAsQ);
            ecc = 2;
        }
        s.kind = qr_.model == 3 ? MatrixKind::MicroQr : MatrixKind::QrCode;
        request = {.symbology = qr_.model == 3 ? BARCODE_MICROQR : BARCODE_QRCODE,
                   .option_1 = ecc + 1,
                   .option_2 = qr_.model == 3 ? 0 : qr_.version};
        s.module_width = s.module_height = qr_.module;
        s.recommended_quiet_modules = qr_.model == 3 ? 2 : 4;
        break;
    }
    case kAztec:
        s.kind = MatrixKind::Aztec;
        request = {.symbology = BARCODE_AZTEC};
        s.module_width = s.module_height = aztec_.module;
        break;
    default:
        s.kind = MatrixKind::DataMatrix;
        request = {.symbology = BARCODE_DATAMATRIX, .option_3 = DM_SQUARE};
        s.module_width = s.module_height = data_matrix_.module;
        s.recommended_quiet_modules = 1;
        break;
    }
    const ZintModules* m = &encoded(request, data);
    // Automatic columns are as many as the print area holds, not the
    // encoder's squarer choice.
    if (cn == kPdf417 && m->ok && pdf417_.columns == 0 && m->width * s.module_width > print_width_dots_) {
        const int overhead = pdf417_.truncated ? 35 : 69;
        const int fitting = std::min(30, (print_width_dots_ / s.module_width - overhead) / 17);
        if (fitting >= 1) {
            request.option_2 = fitting;
            m = &encoded(request, data);
        }
    }
    if (!m->ok) return outcome(Kind::Refused, {MatrixNote::DataDoesNotFit});
    // The encoder grows a PDF417 beyond the rows or columns asked for; the
    // printer prints nothing then.
    if (cn == kPdf417 &&
        ((pdf417_.rows && m->height != pdf417_.rows) ||
         (pdf417_.columns && pdf417_data_columns(m->width, pdf417_.truncated) != pdf417_.columns)))
        return outcome(Kind::Refused, {MatrixNote::DataDoesNotFit});
    s.columns = m->width;
    s.rows = m->height;
    s.modules = m->modules;
    s.data = data;
    if (cn == kPdf417) s.level = std::to_string(request.option_1);
    if (cn == kQr) s.level = std::string(1, "LMQH"[std::clamp(request.option_1 - 1, 0, 3)]);
    if (s.width_dots() > print_width_dots_) {
        notes.push_back(MatrixNote::WiderThanPrintArea);
        return outcome(Kind::Refused, std::move(notes));
    }
    MatrixOutcome o = outcome(Kind::Printed, std::move(notes));
    o.symbol = std::move(s);
    return o;
}

// Header 37h, the symbology's identifier, the width and height in dots as
// decimal digits, 31h, and "0" when the symbol can print ("1" when not),
// separated by 1Fh and ended by NUL.
MatrixOutcome MatrixCodes::size_reply(std::uint8_t cn, std::uint8_t identifier)
{
    const MatrixOutcome printed = encode(cn);
    const bool printable = printed.kind == Kind::Printed;
    const int width = printable ? printed.symbol->width_dots() : 0;
    const int height = printable ? printed.symbol->height_dots() : 0;
    std::string text{'\x37', static_cast<char>(identifier)};
    text += std::to_string(width) + '\x1F' + std::to_string(height) +
            "\x1F"
            "1\x1F" +
            (printable ? '0' : '1');
    text += '\0';
    MatrixOutcome o = outcome(Kind::Replied, printed.notes);
    o.reply.assign(text.begin(), text.end());
    return o;
}

bool MatrixCodes::select_one_command_symbology(std::uint8_t n)
{
    constexpr std::array<std::uint8_t, 3> kByN{kPdf417, kDataMatrix, kQr};
    if (n >= kByN.size()) return false;
    one_command_cn_ = kByN[n];
    return true;
}

MatrixOutcome MatrixCodes::print_one_command(std::uint8_t m, std::uint8_t n, std::uint8_t k, int module_width,
                                             std::span<const std::uint8_t> data) const
{
    // A symbology of its own settings, so that GS ( k's stay as they were.
    MatrixCodes one(print_width_dots_);
    const std::uint8_t cn = one_command_cn_;
    std::vector<MatrixNote> notes;
    auto set = [&](std::uint8_t fn, std::initializer_list<std::uint8_t> p) {
        const auto o = one.handle(cn, fn, std::vector<std::uint8_t>(p));
        notes.insert(notes.end(), o.notes.begin(), o.notes.end());
    };
    if (cn == kPdf417) {
        set(65, {m});
        set(69, {48, static_cast<std::uint8_t>(48 + n)});
        set(67, {static_cast<std::uint8_t>(std::clamp(module_width, 2, 8))});
        set(68, {k});
    } else if (cn == kQr) {
        constexpr std::string_view kLevels = "LMQH";
        const auto level = kLevels.find(static_cast<char>(n));
        set(69, {static_cast<std::uint8_t>(48 + (level != std::string_view::npos ? level : n))});
        set(67, {k});
        if (m <= 40)
            one.qr_.version = m;
        else
            notes.push_back(MatrixNote::ParameterOutOfRange);
    } else {
        set(67, {k});
    }
    std::vector<std::uint8_t> store{48};
    store.insert(store.end(), data.begin(), data.end());
    one.handle(cn, kFnStore, store);
    MatrixOutcome printed = one.handle(cn, kFnPrint, std::vector<std::uint8_t>{48});
    printed.notes.insert(printed.notes.begin(), notes.begin(), notes.end());
    return printed;
}

}  // namespace vprinter::symbols
