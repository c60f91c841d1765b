// What the program says about itself: the usage text and the version line. Both are built
// from the switch registry and the places the switch sources resolved to, so they describe
// this installation as it runs.
#pragma once

#include <string>
#include <vector>

enum class TUsageRequest { None, Help, Version };

// Help for "/?", "-h" or "--help", Version for "--version" among the arguments (the first
// such word wins); None otherwise. None of these words is a switch item.
TUsageRequest UsageRequestOf(const std::vector<std::string>& Arguments);

// The modes, every registered switch with its section, options, default and description,
// and where the settings and the report file are looked for. Needs the started modules.
std::string UsageText();

// The title and the version, e.g. "Rivezuruzid v1.0".
std::string VersionLine();
