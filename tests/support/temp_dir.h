// A fresh private folder, removed with everything in it when it goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace tivren::support {

class TempDir {
public:
    // The folder is named after prefix, under the system's temporary folder.
    explicit TempDir(std::string_view prefix = "tivren-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // False when no folder could be made; path() is then empty.
    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // Leaves the folder behind, as evidence of a failed test.
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace tivren::support
