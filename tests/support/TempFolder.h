// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

class TempFolder {
public:
    TempFolder() {
        // A fresh random name; create_directory fails on a name that is already taken.
        static std::mt19937_64 random{std::random_device{}()};
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate = base / ("booster-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error) && !error) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, error);
                Path = candidate;
                return;
            }
        }
        throw std::runtime_error("no temporary folder");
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
