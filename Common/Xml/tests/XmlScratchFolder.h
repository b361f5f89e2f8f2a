// A fixture base for the XML tests that work on files: a fresh folder per
// test under the temporary folder, removed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace xmltest {

class ScratchFolderTest : public ::testing::Test {
protected:
    // `prefix` names the folder; the process id keeps parallel runs apart.
    explicit ScratchFolderTest(const char* prefix) : prefix_(prefix) {}

    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string PathOf(const char* name) const { return (dir_ / name).string(); }
    std::string Write(const char* name, const std::string& bytes) const
    {
        std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

} // namespace xmltest
