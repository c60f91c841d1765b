// Macro expansion in passes. A pass keeps the value as the part already done followed by the
// untouched rest of the pass's starting text. "%NAME%" occurs exactly where two neighbouring
// "%" enclose NAME, so the first occurrence is found through two indexes, one of the done
// part and one of the starting text, instead of a search through the whole value for every
// macro: a pass costs time linear in the value's length. Only when a value brought in by the
// pass holds a later macro of the same pass does the pass go on by plain search.
#include "switches/MacroExpansion.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

bool holdsMacro(const std::string& value) {
    const std::size_t first = value.find('%');
    return first != std::string::npos && value.find('%', first + 1) != std::string::npos;
}

// The value of each macro name, asked once.
class MacroCache {
public:
    explicit MacroCache(const TMacroLookup& lookup) : lookup(lookup) {}
    const std::string& Get(const std::string& name) {
        auto known = values.find(name);
        if (known == values.end())
            known = values.emplace(name, lookup(name)).first;
        return known->second;
    }

private:
    const TMacroLookup& lookup;
    std::unordered_map<std::string, std::string> values;
};

class Pass {
public:
    explicit Pass(std::string value) : start(std::move(value)) {
        for (std::size_t at = start.find('%'); at != std::string::npos;
             at = start.find('%', at + 1))
            percents.push_back(at);
        for (std::size_t i = 0; i + 1 < percents.size(); ++i)
            startPairs[enclosed(start, percents[i], percents[i + 1])].push_back(percents[i]);
    }

    // The macro names of the starting text, left to right: the text between the first and
    // second "%", the third and fourth, and so on.
    std::vector<std::string> Macros() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i + 1 < percents.size(); i += 2)
            names.emplace_back(enclosed(start, percents[i], percents[i + 1]));
        return names;
    }

    // Replaces the first occurrence of "%" + Name + "%" in the value, if any.
    void Replace(const std::string& name, const std::string& replacement) {
        if (!plain && (donePairs.count(name) != 0 || spansToRest(name, firstPercentFromRest()))) {
            // The occurrence lies before the macro's own place, in text that a value of this
            // pass brought in. Such values are rare; from here on this pass searches the
            // whole value, as the rule reads (bounded by the value's length limit).
            plain = true;
            done.append(start, rest);
        }
        if (plain) {
            const std::string token = "%" + name + "%";
            const std::size_t at = done.find(token);
            if (at != std::string::npos)
                done.replace(at, token.size(), replacement);
            return;
        }
        auto inStart = startPairs.find(name);
        if (inStart == startPairs.end())
            return;
        const std::vector<std::size_t>& places = inStart->second;
        auto place = std::lower_bound(places.begin(), places.end(), rest);
        if (place == places.end())
            return;
        append(std::string_view(start).substr(rest, *place - rest));
        append(replacement);
        rest = *place + name.size() + 2;
    }

    std::size_t Length() const { return plain ? done.size() : done.size() + start.size() - rest; }

    std::string Value() && {
        if (!plain)
            done.append(start, rest);
        return std::move(done);
    }

private:
    static std::string_view enclosed(const std::string& text, std::size_t open, std::size_t close) {
        return std::string_view(text).substr(open + 1, close - open - 1);
    }

    // Whether the "%" pair from the done part's last "%" to the rest's first one encloses Name.
    bool spansToRest(const std::string& name, std::size_t nextPercent) const {
        if (donePercents.empty() || nextPercent == std::string::npos)
            return false;
        const std::size_t doneLastPercent = donePercents.back();
        const std::size_t tail = done.size() - doneLastPercent - 1;
        const std::string_view nameView(name);
        return tail + (nextPercent - rest) == name.size() &&
               std::string_view(done).substr(doneLastPercent + 1) == nameView.substr(0, tail) &&
               std::string_view(start).substr(rest, nextPercent - rest) == nameView.substr(tail);
    }

    std::size_t firstPercentFromRest() {
        while (nextRestPercent < percents.size() && percents[nextRestPercent] < rest)
            ++nextRestPercent;
        return nextRestPercent < percents.size() ? percents[nextRestPercent] : std::string::npos;
    }

    // Appends Text to the done part and indexes the pairs it completes.
    void append(std::string_view text) {
        std::size_t from = 0;
        for (std::size_t at = text.find('%'); at != std::string_view::npos;
             at = text.find('%', at + 1)) {
            done.append(text.substr(from, at - from));
            from = at;
            const std::size_t here = done.size();
            if (!donePercents.empty()) {
                const std::size_t open = donePercents.back();
                donePairs.emplace(done.substr(open + 1, here - open - 1), open);
            }
            donePercents.push_back(here);
        }
        done.append(text.substr(from));
    }

    const std::string start;
    std::vector<std::size_t> percents; // of the starting text
    std::unordered_map<std::string_view, std::vector<std::size_t>> startPairs;
    std::size_t rest = 0;            // the untouched starting text from here on
    std::size_t nextRestPercent = 0; // index into percents
    std::string done;
    std::unordered_map<std::string, std::size_t> donePairs; // enclosed text -> leftmost "%"
    std::vector<std::size_t> donePercents; // places of "%" in the done part
    bool plain = false;                    // done holds the whole value
};

} // namespace

std::string ExpandMacros(std::string Value, const TMacroLookup& Lookup) {
    MacroCache macros(Lookup);
    for (int pass = 0; holdsMacro(Value);) {
        if (Value.size() > MaxMacroValueLength)
            return "";
        Pass current(std::move(Value));
        for (const std::string& name : current.Macros()) {
            const std::string& replacement = macros.Get(name);
            if (replacement.empty())
                return "";
            current.Replace(name, replacement);
            if (current.Length() > MaxMacroValueLength)
                break;
        }
        Value = std::move(current).Value();
        if (++pass == MaxMacroPasses)
            return holdsMacro(Value) ? "" : Value;
    }
    return Value;
}
