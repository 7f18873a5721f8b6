// A library session on a file: port in a fresh folder that is also the
// working directory, so bare bitmap names resolve there.
#pragma once

#include "TivrenFuncs.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tivren::testing {

class FilePort : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        ::setenv("TIVREN_PORT_LPT1", ("file:" + out().string()).c_str(), 1);
        ASSERT_EQ(POS_Open("LPT1", 0, 0, 0, 0, 0), POS_SUCCESS);
    }
    void TearDown() override
    {
        POS_Close();
        ::unsetenv("TIVREN_PORT_LPT1");
        std::filesystem::current_path(old_cwd_);
    }

    std::filesystem::path out() const { return dir_ / "printer.bin"; }
    std::string sent() const { return read_file(out()); }
    void bitmap(std::string_view name, const Picture& p, int bpp = 1)
    {
        write_file(dir_ / name, bmp(p, bpp, RowOrder::BottomUp));
    }

    TempDir dir_;
    std::filesystem::path old_cwd_;
};

}  // namespace tivren::testing
