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
    "Aufruf: booster-crypt [--key SCHLÜSSEL]\n"
    "Liest eine Zeile von der Standardeingabe und gibt ihre gespeicherte Form aus.\n"
    "  --key SCHLÜSSEL  der Schlüssel statt des eingebauten (CryptKey muss ihn ebenfalls nennen)\n"
    "  --help           dieser Text\n"
    "Die gespeicherte Form ist eine Verschleierung, keine Verschlüsselung.\n";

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
                    return usageError("--key braucht einen Wert");
                key = args[++i];
            } else {
                key = arg.substr(6);
            }
            if (key.empty())
                return usageError("--key braucht einen nicht leeren Wert");
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
            return usageError("unbekannte Option '" + arg + "'");
        return usageError("unerwartetes Argument: der Text kommt von der Standardeingabe, "
                          "nicht aus den Argumenten");
    }

    // One line; its line end (LF or CR LF) is not part of the text.
    std::string line;
    std::getline(std::cin, line);
    if (std::cin.bad()) {
        std::cerr << "booster-crypt: die Standardeingabe kann nicht gelesen werden\n";
        return 1;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // An empty stored form would only stand for an empty credential, which the program
    // never sends: an empty input is a mistake (a wrong redirection, an empty variable).
    if (line.empty()) {
        std::cerr << "booster-crypt: keine Eingabe: erwartet wird eine Zeile mit dem Text auf der "
                     "Standardeingabe\n";
        return 1;
    }

    try {
        TCryptDecrypt cipher(key);
        std::cout << cipher.Crypt(line) << '\n';
    } catch (const Exception& e) {
        std::cerr << "booster-crypt: " << e.Message << '\n';
        return 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "booster-crypt: die Standardausgabe kann nicht geschrieben werden\n";
        return 1;
    }
    return 0;
}
