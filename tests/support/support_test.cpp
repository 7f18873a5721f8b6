// The shared test helpers: a runaway child or a missing line must cost a
// bounded wait, never a hung test.
#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tivren::support {
namespace {

using Clock = std::chrono::steady_clock;

const std::filesystem::path kShell = "/bin/sh";

ChildOptions script(std::string text, std::vector<std::string> env = {})
{
    return {.args = {"-c", std::move(text)}, .env = std::move(env)};
}

Ms since(Clock::time_point start) { return std::chrono::duration_cast<Ms>(Clock::now() - start); }

TEST(ChildProcess, TalksThroughItsPipesAndSeesItsEnvironment)
{
    ChildProcess child(kShell, script("echo \"$GREETING\"; read line; echo \"got $line\"; exit 3",
                                      {"GREETING=hello", "HOME=/nowhere"}));
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.read_line(), "hello");
    EXPECT_TRUE(child.write_stdin("x\n"));
    EXPECT_EQ(child.read_line(), "got x");
    EXPECT_EQ(child.read_line(), std::nullopt) << "output closed";
    EXPECT_EQ(child.wait(), 3);
}

TEST(ChildProcess, PartialLineIsKeptUntilItsNewline)
{
    ChildProcess child(kShell, script("printf 'ab'; sleep 0.2; printf 'c\\nrest'"));
    EXPECT_EQ(child.read_line(), "abc");
    EXPECT_EQ(child.read_rest(), "rest");
}

TEST(ChildProcess, ReadLineGivesUpAtItsDeadline)
{
    ChildProcess child(kShell, script("echo ready; exec sleep 30"));
    ASSERT_EQ(child.read_line(), "ready");
    const auto start = Clock::now();
    EXPECT_EQ(child.read_line(200ms), std::nullopt);
    EXPECT_GE(since(start), 190ms);
    EXPECT_LT(since(start), 2s);
    EXPECT_EQ(child.wait(100ms), std::nullopt) << "still running";
}

TEST(ChildProcess, MissingProgramDoesNotStart)
{
    ChildProcess child("/nonexistent/program", {});
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.read_line(100ms), std::nullopt);
    EXPECT_EQ(child.wait(100ms), std::nullopt);
}

struct StopCase {
    const char* name;
    const char* script;
    int status;
    bool exits = false;  // on its own, right after "ready"
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class Stop : public ::testing::TestWithParam<StopCase> {};

// SIGTERM first; SIGKILL only for a child that has not ended within the bound.
TEST_P(Stop, EndsTheChildWithinItsBound)
{
    ChildProcess child(kShell, script(GetParam().script));
    ASSERT_EQ(child.read_line(), "ready");
    if (GetParam().exits) {
        ASSERT_EQ(child.read_line(), std::nullopt) << "its output closes as it exits";
    }
    const auto start = Clock::now();
    EXPECT_EQ(child.stop(300ms), GetParam().status);
    EXPECT_LT(since(start), 3s);
    EXPECT_EQ(child.wait(0ms), GetParam().status) << "the status is kept";
}

INSTANTIATE_TEST_SUITE_P(Children, Stop,
                         ::testing::Values(StopCase{"ends_on_sigterm", "echo ready; exec sleep 30", 128 + 15},
                                           StopCase{"ignores_sigterm",
                                                    "trap '' TERM; echo ready; exec sleep 30", 128 + 9},
                                           StopCase{"already_exited", "echo ready; exit 5", 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Run, CollectsOutputAndStatusOrGivesUp)
{
    const RunResult done = run(kShell, script("echo one; echo two; exit 4"));
    EXPECT_EQ(done.status, 4);
    EXPECT_EQ(done.out, "one\ntwo\n");

    const auto start = Clock::now();
    const RunResult hung = run(kShell, script("exec sleep 30"), 300ms);
    EXPECT_EQ(hung.status, -1);
    EXPECT_LT(since(start), 8s);
}

TEST(TempDir, RemovedWithItsContentsUnlessKept)
{
    std::filesystem::path removed;
    std::filesystem::path kept;
    {
        TempDir dir;
        ASSERT_TRUE(dir.valid());
        std::filesystem::create_directories(dir / "sub");
        std::ofstream(dir / "sub" / "file") << "data";
        removed = dir.path();

        TempDir evidence("tivren-kept");
        ASSERT_TRUE(evidence.valid());
        EXPECT_NE(evidence.path(), dir.path());
        evidence.keep();
        kept = evidence.path();
    }
    EXPECT_FALSE(std::filesystem::exists(removed));
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    std::filesystem::remove_all(kept);
}

}  // namespace
}  // namespace tivren::support
