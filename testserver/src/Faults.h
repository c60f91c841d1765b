// What a test asks the stand-in to do wrong (--fail, --slow, --drop): the switches are read,
// kept and matched here; the engine and the connection ask before they run a statement or batch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

// The error a statement gets instead of running.
struct Failure {
    int number = 50000;
    std::string message;
};

class Faults {
public:
    // Whether `option` is one of the fault switches, which all take a value.
    static bool isOption(std::string_view option);
    // Adds the fault a switch names; throws std::invalid_argument with the problem when the
    // value does not have the switch's form.
    void add(std::string_view option, const std::string& value);

    // A statement whose text contains `text` (in any letter case) fails with number, class 16.
    void fail(const std::string& text, int number, std::string message);
    // A statement whose text contains `text` waits `seconds` before it runs.
    void slow(const std::string& text, double seconds);
    // A batch whose text contains `text` closes its connection; nothing of it runs.
    void drop(const std::string& text);

    // The first matching rule decides, in the order the switches were given.
    std::optional<Failure> failureOf(std::string_view statement) const;
    double delayOf(std::string_view statement) const;  // seconds; 0 for none
    bool drops(std::string_view batch) const;

private:
    struct FailRule {
        std::string text;  // in lower case, as every text is compared
        Failure failure;
    };
    struct SlowRule {
        std::string text;
        double seconds = 0;
    };

    std::vector<FailRule> failRules_;
    std::vector<SlowRule> slowRules_;
    std::vector<std::string> dropTexts_;
};

}  // namespace testserver
