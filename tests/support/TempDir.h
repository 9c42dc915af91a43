#pragma once
// A temporary folder for one test, removed with everything in it at the end.
#include <filesystem>
#include <fstream>
#include <string>
#include <cstdlib>
#include <unistd.h>

namespace TestSupport {

class TempDir {
public:
    // A folder in memory (/dev/shm where it exists): for tests that write and
    // read thousands of small files, whose time on a disk shared with busy
    // builds is the disk's (replacing a file flushes it), not the test's.
    struct InMemory {};
    static constexpr InMemory inMemory{};

    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(InMemory) : TempDir(memoryBase()) {}
    explicit TempDir(const std::filesystem::path& base)
    {
        std::string tmpl = (base / "sorvane-test-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (!made) std::abort();
        m_path = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::filesystem::path operator/(const std::string& leaf) const { return m_path / leaf; }

    // Writes bytes to a file below the folder and returns its path.
    std::filesystem::path write(const std::string& leaf, const std::string& bytes) const
    {
        auto p = m_path / leaf;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static std::filesystem::path memoryBase()
    {
        const std::filesystem::path shm = "/dev/shm";
        if (::access(shm.c_str(), W_OK | X_OK) == 0) return shm;
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path m_path;
};

} // namespace TestSupport
