// Test helper: a folder of one test's own under the system's temporary folder (TMPDIR when set),
// removed with everything in it when the helper goes out of scope, so that a test stopped by a
// failed assertion still leaves nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvant::test_support {

class TempDir {
public:
    // `prefix` names the folder after its test, for whoever finds one left by a killed run.
    explicit TempDir(const std::string& prefix) {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + name);
        path_ = name;
    }
    ~TempDir() {
        std::error_code ec;  // a destructor must not throw; what cannot be removed stays
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // The path of `name` in the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace orvant::test_support
