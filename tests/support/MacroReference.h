// The plain form of macro expansion, one search through the whole value per macro: the
// oracle that the fast expansion must agree with, in the unit tests and the fuzz target.
#pragma once

#include "switches/MacroExpansion.h"

#include <map>
#include <string>

inline std::string ReferenceExpandMacros(std::string value, const TMacroLookup& lookup) {
    auto holdsMacro = [](const std::string& text) {
        const std::size_t first = text.find('%');
        return first != std::string::npos && text.find('%', first + 1) != std::string::npos;
    };
    std::map<std::string, std::string> known;
    for (int pass = 0; holdsMacro(value);) {
        if (value.size() > MaxMacroValueLength)
            return "";
        std::string work = value;
        for (;;) {
            const std::size_t open = work.find('%');
            const std::size_t close = open == std::string::npos ? open : work.find('%', open + 1);
            if (close == std::string::npos)
                break;
            const std::string macro = work.substr(open + 1, close - open - 1);
            work.erase(open, close - open + 1);
            auto entry = known.find(macro);
            if (entry == known.end())
                entry = known.emplace(macro, lookup(macro)).first;
            if (entry->second.empty())
                return "";
            const std::string token = "%" + macro + "%";
            const std::size_t at = value.find(token);
            if (at != std::string::npos)
                value.replace(at, token.size(), entry->second);
            if (value.size() > MaxMacroValueLength)
                break;
        }
        if (++pass == MaxMacroPasses)
            return holdsMacro(value) ? "" : value;
    }
    return value;
}
