// booster-crypt: prints the stored form of one line read from standard input, so that
// operators can keep enciphered credentials in an INI file.
//
// The text never comes from the arguments, where it would stay in the shell history.
#include "convert/uCryptDecrypt.h"
#include "errors/Exception.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const usage =
    "usage: booster-crypt [--key KEY]\n"
    "Reads one line from standard input and prints its stored (enciphered) form.\n"
    "  --key KEY   the key to use instead of the built-in default\n"
    "  --help      show this text\n"
    "The stored form is an obfuscation, not encryption.\n";

int usageError(const std::string& problem) {
    std::cerr << "booster-crypt: " << problem << "\n" << usage;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string key = DefaultCryptKey;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        }
        if (arg == "--key" || arg.rfind("--key=", 0) == 0) {
            if (arg == "--key") {
                if (i + 1 >= args.size())
                    return usageError("--key needs a value");
                key = args[++i];
            } else {
                key = arg.substr(6);
            }
            if (key.empty())
                return usageError("--key needs a non-empty value");
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
            return usageError("unknown option '" + arg + "'");
        return usageError("unexpected argument; the text is read from standard input, "
                          "not from the arguments");
    }

    // One line; its line end (LF or CR LF) is not part of the text. No input at all is an
    // empty text.
    std::string line;
    std::getline(std::cin, line);
    if (std::cin.bad()) {
        std::cerr << "booster-crypt: cannot read standard input\n";
        return 1;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();

    try {
        TCryptDecrypt cipher(key);
        std::cout << cipher.Crypt(line) << '\n';
    } catch (const Exception& e) {
        std::cerr << "booster-crypt: " << e.Message << '\n';
        return 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "booster-crypt: cannot write standard output\n";
        return 1;
    }
    return 0;
}
