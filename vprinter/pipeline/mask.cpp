/*
 * Parses mask text into regular-expression rules, one per line. Each line starts with the word
 * text or symbol, followed by a pattern. Blank lines and lines starting with # are skipped. The
 * first bad line stops the parse with no mask and an error that begins with its line number.
 */
#include "pipeline/approval.h"
#include "common/text.h"
#include "pipeline/png_writer.h"

#include "core/caps.h"
#include "core/records.h"
#include "pipeline/receipt_json.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace vprinter {

namespace {

std::string trim(std::string_view s) { return std::string(tivren::common::trim(s)); }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

MaskParse parse_mask(std::string_view text)
{
    Mask mask;
    int number = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string line = trim(text.substr(0, nl));
        // A last line without a newline takes the rest. A trailing newline empties the text, so no
        // extra empty line is counted.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Counted before the skip, so error numbers match the file's lines, blanks and comments
        // included.
        ++number;
        if (line.empty() || line.starts_with('#')) continue;
        const auto space = line.find_first_of(" \t");
        const std::string kind = line.substr(0, space);
        const std::string pattern = space == std::string::npos ? std::string{} : trim(line.substr(space + 1));
        if (kind != "text" && kind != "symbol")
            return {std::nullopt,
                    std::to_string(number) + ": " + quoted(kind) + " is neither text nor symbol"};
        if (pattern.empty()) return {std::nullopt, std::to_string(number) + ": " + kind + " needs a pattern"};
        try {
            // Each pattern is compiled once, here; a pattern that std::regex rejects becomes an
            // error naming the pattern in quotes.
            mask.rules.push_back({kind == "symbol", pattern, std::regex(pattern, std::regex::ECMAScript)});
        } catch (const std::regex_error& e) {
            return {std::nullopt,
                    std::to_string(number) + ": " + quoted(pattern) + " is not a regular expression"};
        }
    }
    return {std::move(mask), {}};
}

}  // namespace vprinter
