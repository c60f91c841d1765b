// What a test asks the stand-in to do wrong: read from the command line, matched against texts.
#include "Faults.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace testserver {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

template <typename Rule>
const Rule* firstIn(const std::vector<Rule>& rules, std::string_view text) {
    const std::string haystack = lowered(text);
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [&](const Rule& r) { return haystack.find(r.text) != std::string::npos; });
    return rule == rules.end() ? nullptr : &*rule;
}

}  // namespace

bool Faults::isOption(std::string_view option) { return option == "--fail" || option == "--slow" || option == "--drop"; }

void Faults::add(std::string_view option, const std::string& value) {
    if (option == "--fail") {
        // TEXT=NUMBER:MESSAGE; TEXT may itself hold '=', so the split is at the first '=' that a
        // number and ':' follow.
        for (std::size_t eq = value.find('='); eq != std::string::npos; eq = value.find('=', eq + 1)) {
            std::size_t i = eq + 1;
            if (i < value.size() && value[i] == '-') ++i;
            const std::size_t digits = i;
            while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) ++i;
            if (i > digits && i < value.size() && value[i] == ':' && eq > 0) {
                fail(value.substr(0, eq), std::atoi(value.c_str() + eq + 1), value.substr(i + 1));
                return;
            }
        }
        throw std::invalid_argument("--fail needs TEXT=NUMBER:MESSAGE, got '" + value + "'");
    }
    if (option == "--slow") {
        // TEXT=SECONDS, split at the last '=' (TEXT may hold '=').
        const std::string problem = "--slow needs TEXT=SECONDS, got '" + value + "'";
        const std::size_t eq = value.rfind('=');
        if (eq == std::string::npos || eq == 0) throw std::invalid_argument(problem);
        const std::string number = value.substr(eq + 1);
        char* end = nullptr;
        const double seconds = std::strtod(number.c_str(), &end);
        if (number.empty() || *end || !(seconds >= 0) || seconds > 86400) throw std::invalid_argument(problem);
        slow(value.substr(0, eq), seconds);
        return;
    }
    if (option == "--drop") {
        drop(value);
        return;
    }
    throw std::invalid_argument("'" + std::string(option) + "' is no fault");
}

void Faults::fail(const std::string& text, int number, std::string message) {
    failRules_.push_back({lowered(text), Failure{number, std::move(message)}});
}

void Faults::slow(const std::string& text, double seconds) { slowRules_.push_back({lowered(text), seconds}); }

void Faults::drop(const std::string& text) { dropTexts_.push_back(lowered(text)); }

std::optional<Failure> Faults::failureOf(std::string_view statement) const {
    const FailRule* rule = firstIn(failRules_, statement);
    if (!rule) return std::nullopt;
    return rule->failure;
}

double Faults::delayOf(std::string_view statement) const {
    const SlowRule* rule = firstIn(slowRules_, statement);
    return rule ? rule->seconds : 0.0;
}

bool Faults::drops(std::string_view batch) const {
    const std::string haystack = lowered(batch);
    return std::any_of(dropTexts_.begin(), dropTexts_.end(),
                       [&](const std::string& text) { return haystack.find(text) != std::string::npos; });
}

}  // namespace testserver
