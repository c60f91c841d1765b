// The settings files of one run, each read and parsed at most once.
#include "platform/Platform.h"

namespace Platform {

std::string SettingsFiles::ReadRegistryText(const std::string& KeyPath, const std::string& Name) {
#ifdef _WIN32
    // The Windows registry answers each question itself; there is no file to parse.
    return Platform::ReadRegistryText(KeyPath, Name);
#else
    if (!FRegistry) {
        FRegistry = ReadRegistryFile();
        ++FRegistryReads;
    }
    return FRegistry->ReadText(KeyPath, Name);
#endif
}

IniEntries SettingsFiles::ReadIniSection(const std::string& FileName, const std::string& Section) {
    auto file = FIniFiles.find(FileName);
    if (file == FIniFiles.end()) {
        file = FIniFiles
                   .emplace(FileName, IniFile(SettingsFileText(ReadSettingsFile(FileName).value_or(std::string()))))
                   .first;
        ++FIniReads;
    }
    return file->second.Section(Section);
}

} // namespace Platform
