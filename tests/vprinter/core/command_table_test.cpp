// vprinter/README.md lists exactly the commands the engine's table holds.
#include "core/commands/table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readme_section(const std::string& from, const std::string& to)
{
    std::ifstream in(VPRINTER_README);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const auto begin = text.find(from);
    const auto end = text.find(to, begin);
    EXPECT_NE(begin, std::string::npos) << from;
    EXPECT_NE(end, std::string::npos) << to;
    return begin == std::string::npos || end == std::string::npos ? "" : text.substr(begin, end - begin);
}

// Every `ESC x ...`, `GS x ...`, `LF` ... in the text, as "ESC x".
std::set<std::string> commands_named_in(const std::string& text)
{
    static const std::set<std::string> prefixes{"ESC", "GS", "FS", "DLE"};
    static const std::set<std::string> alone{"LF", "HT", "CR", "FF", "CAN"};
    std::set<std::string> names;
    for (auto open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
        const auto close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        std::istringstream words(text.substr(open + 1, close - open - 1));
        open = close;
        std::string first, second;
        words >> first >> second;
        if (prefixes.contains(first) && !second.empty())
            names.insert(first + " " + second);
        else if (alone.contains(first) && second.empty())
            names.insert(first);
    }
    return names;
}

std::set<std::string> table_commands(vprinter::Listed listed)
{
    std::set<std::string> names;
    for (const auto& c : vprinter::command_table())
        if (c.listed == listed) names.insert(c.command.name());
    return names;
}

TEST(CommandTable, ReadmeListsTheSupportedCommands)
{
    const auto readme = commands_named_in(readme_section("### Supported commands", "Motion units:"));
    EXPECT_EQ(readme, table_commands(vprinter::Listed::Supported));
}

// Each list holds exactly its kind; a supported command may name its skipped
// variants among the skipped (GS ( other than GS ( L and GS ( k).
TEST(CommandTable, ReadmeListsTheSkippedAndTheIgnoredCommands)
{
    const auto supported = table_commands(vprinter::Listed::Supported);
    const struct {
        const char* from;
        const char* to;
        vprinter::Listed listed;
    } sections[] = {{"### Skipped with a warning", "### Ignored", vprinter::Listed::Skipped},
                    {"### Ignored: no effect on paper", "Any other", vprinter::Listed::Ignored}};
    for (const auto& s : sections) {
        const auto readme = commands_named_in(readme_section(s.from, s.to));
        const auto listed = table_commands(s.listed);
        for (const auto& name : listed)
            EXPECT_TRUE(readme.contains(name)) << name << " is not under " << s.from;
        for (const auto& name : readme)
            EXPECT_TRUE(listed.contains(name) ||
                        (s.listed == vprinter::Listed::Skipped && supported.contains(name)))
                << name << " is under " << s.from << " but is not of that kind";
    }
}

TEST(CommandTable, EachCommandHasOneEntryAndALengthRule)
{
    std::set<escpos::Command> seen;
    for (const auto& c : vprinter::command_table()) {
        EXPECT_TRUE(seen.insert(c.command).second) << c.command.name();
        EXPECT_NE(escpos::length_rule(c.command.bytes()), nullptr) << c.command.name();
        EXPECT_LE(c.command.size(), 2u) << c.command.name();
    }
}

}  // namespace
