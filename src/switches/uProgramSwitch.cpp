// The switch registry, its value objects and its four value sources.
#include "switches/uProgramSwitch.h"

#include "convert/IntegerParser.h"
#include "errors/Exception.h"
#include "platform/Platform.h"
#include "platform/TextCase.h"
#include "switches/MacroExpansion.h"
#include "switches/uProgramSwitchConstant.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <system_error>
#include <unordered_map>

namespace {

// Removes blanks and control characters from both ends.
std::string trim(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    std::size_t last = text.size();
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

// The maximal runs of characters not in delimiters, in order.
std::vector<std::string> runs(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> words;
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        std::size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(delimiters, end);
    }
    return words;
}

bool holdsMacro(const std::string& value) {
    std::size_t first = value.find('%');
    return first != std::string::npos && value.find('%', first + 1) != std::string::npos;
}

std::string invalidFormat(const std::string& cause) {
    return std::string(sInvalidParameterFormat) + cause;
}

} // namespace

// --- Value objects ----------------------------------------------------------------------

std::string TBasisParameter::AsString() const {
    return Value;
}

int32_t TBasisParameter::AsInteger() const {
    try {
        return ParseInteger(Value);
    } catch (const std::exception& error) {
        throw Exception(invalidFormat(error.what()));
    }
}

double TBasisParameter::AsFloat() const {
    std::string text = trim(Value);
    const char* point = std::localeconv()->decimal_point;
    const char separator = point && *point ? *point : '.';
    bool valid = !text.empty();
    if (separator != '.') {
        valid = valid && text.find('.') == std::string::npos;
        std::replace(text.begin(), text.end(), separator, '.');
    }
    // An optional "+" or "-" sign, then the number; no second sign.
    const std::size_t start = valid && text[0] == '+' ? 1 : 0;
    double number = 0.0;
    if (valid && start < text.size() && text[start] != '+' && !(start == 1 && text[1] == '-')) {
        const char* last = text.data() + text.size();
        auto [end, error] = std::from_chars(text.data() + start, last, number);
        valid = error == std::errc() && end == last && std::isfinite(number);
    } else {
        valid = false;
    }
    if (!valid)
        throw Exception(invalidFormat("'" + Value + "' is not a valid floating point value"));
    return number;
}

bool TBasisParameter::AsBoolean() const {
    return Value.empty() || Value == "+";
}

// --- Item syntax helpers ----------------------------------------------------------------

int WordCount(const std::string& Text, const std::string& Delimiters) {
    return static_cast<int>(runs(Text, Delimiters).size());
}

std::string ExtractWord(const std::string& Text, const std::string& Delimiters, int N) {
    if (N < 1)
        return "";
    std::vector<std::string> words = runs(trim(Text), Delimiters);
    return static_cast<std::size_t>(N) <= words.size() ? words[N - 1] : std::string();
}

// --- Value sources ----------------------------------------------------------------------

namespace {

// One item of the item syntax: its section, its key (upper case) and its value.
struct ParsedItem {
    std::string Section;
    std::string Key;
    std::string Value;
};

ParsedItem parseItem(const std::string& text) {
    ParsedItem parsed;
    std::string item = trim(text);

    std::size_t close = item.find(']');
    if (close == std::string::npos) {
        parsed.Section = cDefaultSection;
    } else if (item[0] == '[') {
        parsed.Section = UpperCase(trim(item.substr(1, close - 1)));
        item.erase(0, std::min(close + 2, item.size()));
    } else {
        std::string word = ExtractWord(item, "[", 2);
        if (!word.empty())
            word.pop_back();
        parsed.Section = UpperCase(trim(word));
    }

    std::string prefix;
    if (!item.empty() && (item[0] == '+' || item[0] == '-' || item[0] == '=')) {
        prefix = item.substr(0, 1);
        item.erase(0, 1);
    }
    parsed.Key = prefix + UpperCase(trim(ExtractWord(item, "+-=", 1)));
    parsed.Value = trim(item.substr(std::min(parsed.Key.size(), item.size())));
    if (!parsed.Value.empty() && parsed.Value[0] == '=')
        parsed.Value = trim(parsed.Value.substr(1));
    return parsed;
}

} // namespace

std::vector<std::string> TParameter::ReadItems() {
    const std::string text = ReadText();
    // The count comes from the text as it is, the items from the trimmed text.
    std::vector<std::string> items = runs(trim(text), "/");
    items.resize(runs(text, "/").size());
    return items;
}

std::optional<std::string> TParameter::FindItem() {
    const std::vector<std::string> items = ReadItems();
    Section = UpperCase(Section);
    Name = UpperCase(Name);

    std::string foundSection, foundKey, value;
    for (std::size_t i = 0; i < items.size() && !(foundSection == Section && foundKey == Name);
         ++i) {
        ParsedItem parsed = parseItem(items[i]);
        foundSection = std::move(parsed.Section);
        foundKey = std::move(parsed.Key);
        value = std::move(parsed.Value);
    }
    if (foundSection == Section && foundKey == "?")
        value = "+";
    if (foundSection == Section && foundKey == Name)
        return value;
    return std::nullopt;
}

std::string TParameter::GetValue() {
    return FindItem().value_or(std::string());
}


std::string TRegistryParameter::ReadText() {
    const std::string key = KeyPath + Section + "\\";
    return Files ? Files->ReadRegistryText(key, Name) : Platform::ReadRegistryText(key, Name);
}

std::string TRegistryParameter::GetValue() {
    return ReadText();
}

TINIParameter::TINIParameter(const std::string& FileSpec) {
    try {
        Folder = Platform::ExtractFilePath(FileSpec);
        FileName = Platform::ChangeFileExt(Platform::ExtractFileName(FileSpec), cIniExtension);
    } catch (const std::exception& error) {
        throw Exception(std::string(sIniSearchFailed) + error.what());
    }
}

std::string TINIParameter::ReadText() {
    std::string text;
    for (const std::string& item : ReadItems())
        text += "/" + item;
    return text;
}

std::vector<std::string> TINIParameter::ReadItems() {
    std::vector<std::string> items;
    struct SectionReset {
        std::string& Section;
        ~SectionReset() { Section = cDefaultSection; }
    } reset{Section};
    if (Section.empty())
        return items;
    const std::string file = Folder + FileName;
    for (const auto& [name, value] :
         Files ? Files->ReadIniSection(file, Section) : Platform::ReadIniSection(file, Section))
        items.push_back(name + "=" + value);
    return items;
}

std::string TCommandParameter::ReadText() {
    std::size_t first = CommandLine.find('/');
    return first == std::string::npos ? std::string() : CommandLine.substr(first);
}

std::vector<std::string> TCommandParameter::ReadItems() {
    if (!WholeArguments)
        return TParameter::ReadItems();
    std::vector<std::string> items;
    for (const std::string& argument : Arguments) {
        if (argument.empty() || argument[0] != '/')
            continue;
        std::size_t start = argument.find_first_not_of('/');
        if (start != std::string::npos)
            items.push_back(argument.substr(start));
    }
    return items;
}

// --- The switch registry ----------------------------------------------------------------

void sofProgramSwitch::InitShared() {
    UseCommandLine = true;
    UseCommonIni = true;
    UseIni = true;
    UseRegistry = true;

    NullValue = std::make_unique<TNULLParameter>("");
    Files = std::make_shared<Platform::SettingsFiles>();
    CommandSource = std::make_unique<TCommandParameter>();
    CommandSource->CommandLine = Platform::CommandLine();
    CommandSource->Arguments = Platform::CommandArguments();
    CommandSource->WholeArguments = Platform::ArgumentsAreWholeItems();

    IniSource = std::make_unique<TINIParameter>(Platform::ProgramPath());
    IniSource->Files = Files;
    CommonIniSource = std::make_unique<TINIParameter>(Platform::ProgramFolder() + cCommonIniName);
    CommonIniSource->Files = Files;
    RegistrySource = std::make_unique<TRegistryParameter>();
    RegistrySource->Files = Files;
    RegistrySource->KeyPath = std::string(cRegistryBase) + Platform::ApplicationTitle() + "\\";

    Registrations.clear();
    Values.clear();

    ReadSourceSwitches();
    LocateSources();
}

void sofProgramSwitch::DoneShared() {
    ClearLists();
    NullValue.reset();
    CommandSource.reset();
    CommonIniSource.reset();
    IniSource.reset();
    RegistrySource.reset();
    Files.reset();
}

void sofProgramSwitch::ReadSourceSwitches() {
    const bool regOff = GetSwitch(cSwitchRegOff).AsBoolean();
    const bool iniOff = GetSwitch(cSwitchIniOff).AsBoolean();
    const bool commonIniOff = GetSwitch(cSwitchCommonIniOff).AsBoolean();
    const bool cmdOff = GetSwitch(cSwitchCmdOff).AsBoolean();
    UseRegistry = !regOff;
    UseIni = !iniOff;
    UseCommandLine = !cmdOff;
    UseCommonIni = !commonIniOff;
    ClearLists();
}

void sofProgramSwitch::ReadLocation(const std::string& Name) {
    TParameter* sources[] = {RegistrySource.get(), CommonIniSource.get(), IniSource.get(),
                             CommandSource.get()};
    const bool enabled[] = {UseRegistry, UseCommonIni, UseIni, UseCommandLine};
    for (TParameter* source : sources) {
        source->Section = cDefaultSection;
        source->Name = Name;
    }
    for (std::size_t i = 0; i < 4; ++i)
        if (enabled[i])
            ApplyLocation(Name, sources[i]->GetValue());
}

void sofProgramSwitch::ApplyLocation(const std::string& Name, const std::string& Value) {
    if (Value.empty())
        return;
    if (Name == cLocationIniPath) {
        CommonIniSource->Folder = Value + Platform::PathDelimiter();
        IniSource->Folder = Value + Platform::PathDelimiter();
    } else if (Name == cLocationIniFile) {
        IniSource->FileName =
            Value.find(cIniExtension) != std::string::npos ? Value : Value + cIniExtension;
    } else if (Name == cLocationRegPath) {
        RegistrySource->KeyPath = Value + "\\";
    }
}

// Both INI files end in one folder: an Inipath from the program INI wins over one from
// COMMONS.ini; COMMONS.ini is always asked for Inipath and Inifile at its starting place, and
// the program INI at its starting folder. Regpath is read last, with the INI files in place.
void sofProgramSwitch::LocateSources() {
    const std::string startFolder = IniSource->Folder;       // F0
    const std::string startFileName = IniSource->FileName;   // N0
    const std::string commonStart = CommonIniSource->Folder; // C0

    if (UseCommonIni)
        ReadLocation(cLocationIniPath);
    const std::string commonFolder = CommonIniSource->Folder; // C1
    if (commonFolder != commonStart)
        CommonIniSource->Folder = commonStart;
    if (UseCommonIni)
        ReadLocation(cLocationIniFile);
    if (commonFolder != CommonIniSource->Folder)
        CommonIniSource->Folder = Platform::ExpandFileName(commonFolder);
    if (IniSource->Folder != startFolder)
        IniSource->Folder = startFolder;
    if (UseIni)
        ReadLocation(cLocationIniPath);
    if (IniSource->Folder != startFolder)
        IniSource->Folder = startFolder;
    const std::string chosenFileName = IniSource->FileName; // N1
    if (chosenFileName != startFileName)
        IniSource->FileName = startFileName;
    if (UseIni)
        ReadLocation(cLocationIniFile);

    IniSource->Name = cLocationIniFile;
    if (IniSource->FileName == startFileName) {
        IniSource->Section = cDefaultSection;
        if (IniSource->GetValue().empty())
            IniSource->FileName = chosenFileName;
    }
    if (CommonIniSource->Folder != IniSource->Folder) {
        const std::string folder = Platform::ExpandFileName(CommonIniSource->Folder);
        CommonIniSource->Folder = folder;
        IniSource->Folder = folder;
    }
    if (UseRegistry)
        ReadLocation(cLocationRegPath);
}

void sofProgramSwitch::Register(const std::string& Name, const std::string& Options,
                                const std::string& Default, const std::string& Description,
                                const std::string& Section) {
    const std::string key = "/" + Name;
    for (const TRegistration& registration : Registrations) {
        if (SameText(registration.Key, key)) {
            std::string message = sDuplicateRegistration;
            message.replace(message.find("%s"), 2, Name);
            throw Exception(message);
        }
    }
    Registrations.push_back({key, Options, Default, Description, Section});
}

std::string sofProgramSwitch::ReadValue(const std::string& Name, const std::string& Section) {
    std::string result;
    auto ask = [&](TParameter& source) {
        source.Name = Name;
        source.Section = Section;
        std::string answer = source.GetValue();
        if (!answer.empty())
            result = std::move(answer);
    };
    if (UseRegistry)
        ask(*RegistrySource);
    if (UseCommonIni)
        ask(*CommonIniSource);
    if (UseIni)
        ask(*IniSource);
    if (UseCommandLine)
        ask(*CommandSource);
    return result;
}

namespace {

// The values of macros for one lookup, as ReadValue(Name, "MACROS") gives them. A source of
// items is read and indexed once, on the first macro, so that a value with many macros costs
// one read of each source instead of one per macro. The registry is asked value by value.
class MacroValues {
public:
    explicit MacroValues(sofProgramSwitch& switches) : switches(switches) {}

    std::string Get(const std::string& name) {
        std::string result;
        if (switches.UseRegistry) {
            switches.RegistrySource->Name = name;
            switches.RegistrySource->Section = cMacroSection;
            std::string answer = switches.RegistrySource->GetValue();
            if (!answer.empty())
                result = std::move(answer);
        }
        const std::string key = UpperCase(name);
        TParameter* sources[] = {switches.UseCommonIni ? switches.CommonIniSource.get() : nullptr,
                                 switches.UseIni ? switches.IniSource.get() : nullptr,
                                 switches.UseCommandLine ? switches.CommandSource.get() : nullptr};
        for (std::size_t i = 0; i < 3; ++i) {
            if (sources[i] == nullptr)
                continue;
            if (!indexed[i]) {
                index[i] = indexItems(*sources[i]);
                indexed[i] = true;
            }
            auto found = index[i].find(key);
            if (found != index[i].end() && !found->second.empty())
                result = found->second;
        }
        return result;
    }

private:
    // Name -> value of the first item of the macro section, as GetValue would find it.
    static std::unordered_map<std::string, std::string> indexItems(TParameter& source) {
        source.Name = "";
        source.Section = cMacroSection;
        const std::vector<std::string> items = source.ReadItems();
        const std::string section = UpperCase(source.Section);
        std::unordered_map<std::string, std::string> values;
        for (const std::string& item : items) {
            ParsedItem parsed = parseItem(item);
            if (parsed.Section == section)
                values.emplace(parsed.Key, parsed.Key == "?" ? "+" : std::move(parsed.Value));
        }
        return values;
    }

    sofProgramSwitch& switches;
    std::unordered_map<std::string, std::string> index[3];
    bool indexed[3] = {false, false, false};
};

} // namespace

const TBasisParameter& sofProgramSwitch::GetSwitch(const std::string& Name,
                                                   const std::string& Section,
                                                   const std::string& Default) {
    const std::string section = Section.empty() ? std::string(cDefaultSection) : Section;
    std::string value = ReadValue(Name, section);

    if (holdsMacro(value)) {
        MacroValues macros(*this);
        value = ExpandMacros(std::move(value), [&](const std::string& macro) { return macros.Get(macro); });
    }

    if (value.empty() && Default.empty())
        return *NullValue;

    const std::string key = "[" + UpperCase(section) + "]." + UpperCase(Name);
    auto entry = std::find_if(Values.begin(), Values.end(),
                              [&](const auto& item) { return SameText(item.first, key); });
    if (entry != Values.end())
        Values.erase(entry);
    Values.emplace_back(key, std::make_unique<TBasisParameter>(value.empty() ? Default : value));
    return *Values.back().second;
}

void sofProgramSwitch::ClearLists() {
    Values.clear();
    Registrations.clear();
}

// --- Module -----------------------------------------------------------------------------

namespace {
sofProgramSwitch* heldProgramSwitch = nullptr;
}

sofProgramSwitch& ProgramSwitch() {
    if (!heldProgramSwitch)
        heldProgramSwitch = NewInstance<sofProgramSwitch>();
    return *heldProgramSwitch;
}

std::string CutAtFirstOccurrence(const std::string& ProgramPath, const std::string& Search) {
    if (Search.empty())
        return ProgramPath;
    std::size_t at = UpperCase(ProgramPath).find(UpperCase(Search));
    return at == std::string::npos ? ProgramPath : ProgramPath.substr(0, at);
}

void ProgramSwitchModuleInitialize() {
    sofProgramSwitch& registry = ProgramSwitch();
    const std::string title = Platform::ApplicationTitle();
    const std::string programPath = Platform::ProgramPath();

    registry.Register(cSwitchRegOff, cOptionsOnOffSign, cDefaultOnOffSign, sDescriptionRegOff);
    registry.Register(cSwitchIniOff, cOptionsOnOffSign, cDefaultOnOffSign, sDescriptionIniOff);
    registry.Register(cSwitchCommonIniOff, cOptionsOnOffSign, cDefaultOnOffSign,
                      sDescriptionCommonIniOff);
    registry.Register(cSwitchCmdOff, cOptionsOnOffSign, cDefaultOnOffSign, sDescriptionCmdOff);
    registry.Register(cSwitchRegPath, cOptionsRegPath, std::string(cRegistryBase) + title + "\\",
                      sDescriptionRegPath);
    registry.Register(cSwitchIniPath, cOptionsIniPath,
                      CutAtFirstOccurrence(programPath, title + Platform::ExecutableSuffix()),
                      sDescriptionIniPath);
    registry.Register(cSwitchIniFile, cOptionsIniFile, title + cIniExtension, sDescriptionIniFile);
    registry.Register(cSwitchWriteIni, cOptionsWrite, cDefaultWrite, sDescriptionWriteIni);
    registry.Register(cSwitchWriteReg, cOptionsWrite, cDefaultWrite, sDescriptionWriteReg);
    registry.Register(cSwitchShowHidden, cOptionsShowHidden, cDefaultShowHidden,
                      sDescriptionShowHidden);
}

void ProgramSwitchModuleFinalize() {
    if (heldProgramSwitch) {
        sofProgramSwitch* held = heldProgramSwitch;
        heldProgramSwitch = nullptr;
        FreeInstance(held);
    }
}
