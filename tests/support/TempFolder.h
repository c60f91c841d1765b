// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "booster-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        Path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes Bytes to the file Name below the folder (creating folders) and returns its path.
    std::string Write(const std::string& Name, const std::string& Bytes) const {
        std::filesystem::path file = Path / Name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << Bytes;
        return file.string();
    }

    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }

    std::filesystem::path Path;
};
