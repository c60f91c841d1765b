// Shared helpers of the fuzz targets: a property check that stops the run with a message,
// and one scratch file per process for readers that take a path.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A broken property is a finding: say which, and abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition, what)                                                          \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", std::string(what).c_str(), \
                         __FILE__, __LINE__);                                                \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

// A file in the temporary folder that this process alone writes, removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name)
        : path((std::filesystem::temp_directory_path() /
                ("booster-fuzz-" + std::to_string(::getpid()) + "-" + name))
                   .string()) {}
    ~ScratchFile() { std::remove(path.c_str()); }

    const std::string& Write(std::string_view bytes) const {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    const std::string path;
};

inline std::string Printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}
