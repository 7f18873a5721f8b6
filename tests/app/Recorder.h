// A recording stand-in of libtivren: every POS_ function of TivrenFuncs.h
// appends one call to a log and returns what the test scripted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recorder {

struct Call {
    std::string name;
    // One line: name(arguments), texts decoded from GBK for reading; a text
    // that is not valid GBK shows as <hex bytes>.
    std::string line;
    // The text arguments exactly as passed.
    std::vector<std::string> texts;
};

// GBK to UTF-8 by the system's converter, strictly: nullopt for anything
// that is not GBK. Independent of the program's own conversion.
std::optional<std::string> DecodeGbk(std::string_view gbk);

void Reset();
const std::vector<Call>& Calls();
std::vector<std::string> Lines();
int Count(std::string_view name);

// Makes the given occurrence (1 for the first since Reset, 0 for every one)
// of the named operation return `result` instead of what it would return.
struct Failure {
    std::string name;
    int occurrence = 0;
    int32_t result = 0;
};
void Fail(Failure failure);

void SetOpenResult(int32_t result);
void SetQueryResult(int32_t result, unsigned char status);

}  // namespace recorder
