// Program switches: the value objects, the four value sources and the shared switch registry
// that combines them (registry, COMMONS.ini, the program's INI file, the command line).
#pragma once

#include "platform/Platform.h"
#include "switches/uSingleton.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// --- Value objects ----------------------------------------------------------------------

// A switch's text and its readings. Owned by the switch registry; callers only read it.
class TBasisParameter {
public:
    explicit TBasisParameter(std::string Text) : Value(std::move(Text)) {}
    virtual ~TBasisParameter() = default;

    virtual std::string AsString() const;
    // The text as a 32-bit integer (decimal, or hexadecimal with an "x" or "$" prefix).
    // Failure: Exception "Format des Abschnittes und Parameters ist ungültig:" directly
    // followed by the parser's message.
    virtual int32_t AsInteger() const;
    // The text as a number with the user's decimal separator; failure as for AsInteger.
    virtual double AsFloat() const;
    // True for an empty text or exactly "+"; every other text (on, 1, true, -) is false.
    virtual bool AsBoolean() const;

    std::string Value;
};

// The value of a switch that has neither a value nor a default.
class TNULLParameter : public TBasisParameter {
public:
    explicit TNULLParameter(std::string Text = "") : TBasisParameter(std::move(Text)) {}

    std::string AsString() const override { return ""; }
    int32_t AsInteger() const override { return 0; }
    double AsFloat() const override { return 0.0; }
    bool AsBoolean() const override { return false; }
};

// --- Item syntax helpers ----------------------------------------------------------------

// The number of maximal runs of characters not in Delimiters (the text is not trimmed).
int WordCount(const std::string& Text, const std::string& Delimiters);
// The N-th (from 1) maximal run of characters not in Delimiters of Text trimmed of blanks;
// empty when there are fewer runs or N is below 1.
std::string ExtractWord(const std::string& Text, const std::string& Delimiters, int N);

// --- Value sources ----------------------------------------------------------------------

// One place that answers "the value of switch Name in section Section". Set both fields
// before every question: GetValue upper-cases them in place.
class TParameter {
public:
    virtual ~TParameter() = default;

    // The source's whole raw text.
    virtual std::string ReadText() = 0;
    // The items the source holds, in order. By default ReadText cut at "/".
    virtual std::vector<std::string> ReadItems();
    // The value of Name in Section by the item syntax (Name=Text, Name+, Name-,
    // [SECTION].Name=Text); the first matching item wins. Empty when not given.
    virtual std::string GetValue();
    // The value of the first item that names Name in Section, "" for "/Name" alone; nothing
    // when no item names it.
    std::optional<std::string> FindItem();

    std::string Name;
    std::string Section;
};

// A key of the registry below HKEY_CURRENT_USER; one text value per switch, not parsed.
class TRegistryParameter : public TParameter {
public:
    // The text value Name of key KeyPath + Section + "\".
    std::string ReadText() override;
    std::string GetValue() override;

    // Begins and ends with a backslash: "\Software\KUMB\Rivezuruzid\".
    std::string KeyPath;
    // The run's settings files, read once; null: the registry is read afresh for each question.
    std::shared_ptr<Platform::SettingsFiles> Files;
};

// One INI file, Folder + FileName. Each entry of the section asked for is one item (its value
// may hold "/").
class TINIParameter : public TParameter {
public:
    // Folder: the folder part of FileSpec with a trailing delimiter; FileName: the name part
    // with its extension replaced by ".ini" (or ".ini" appended).
    // Failure: Exception "Fehler während der Suche der INI Datei:" + the cause's message.
    explicit TINIParameter(const std::string& FileSpec);

    // The entries of Section as "/Name=Value" lines joined; Section is "PARAMETERS"
    // afterwards, whatever happened.
    std::string ReadText() override;
    std::vector<std::string> ReadItems() override;

    std::string FileName;
    std::string Folder;
    // The run's settings files, read once; null: the file is read afresh for each question.
    std::shared_ptr<Platform::SettingsFiles> Files;
};

// The process command line.
class TCommandParameter : public TParameter {
public:
    // CommandLine from its first "/" to its end; empty without "/".
    std::string ReadText() override;
    // With WholeArguments each argument that begins with "/" is one item (leading "/"
    // removed); otherwise ReadText cut at "/".
    std::vector<std::string> ReadItems() override;

    std::string CommandLine;
    std::vector<std::string> Arguments;
    bool WholeArguments = false;
};

// --- The switch registry ----------------------------------------------------------------

// A registered switch: key "/" + name as registered, texts Options, Default, Description,
// and the section it is read from.
struct TRegistration {
    std::string Key;
    std::string Options;
    std::string Default;
    std::string Description;
    std::string Section = "PARAMETERS";
};

// The program's one source of configuration. Shared instance (see uSingleton); reach it
// through ProgramSwitch(). Used from the main thread only.
class sofProgramSwitch : public TSingleton {
public:
    // Decides once which sources are asked and where the INI files and the registry key are.
    void InitShared() override;
    void DoneShared() override;

    // Records a switch; Exception "Mehrfache Registrierung des Schalters: <Name> ist nicht
    // möglich!" when the name (any letter case) is registered already.
    void Register(const std::string& Name, const std::string& Options, const std::string& Default,
                  const std::string& Description, const std::string& Section = "PARAMETERS");

    // The value of Name in Section (empty: "PARAMETERS") with %MACRO% expanded, or Default
    // when it has none, or NullValue when both are empty. The object stays valid until the
    // next lookup of the same name and section that yields a value, or the registry's end.
    const TBasisParameter& GetSwitch(const std::string& Name, const std::string& Section = "",
                                     const std::string& Default = "");

    // The raw text from the enabled sources, the last non-empty answer in the order
    // registry, COMMONS.ini, program INI, command line; no macros, no default.
    std::string ReadValue(const std::string& Name, const std::string& Section);

    std::unique_ptr<TNULLParameter> NullValue;
    std::unique_ptr<TCommandParameter> CommandSource;
    std::unique_ptr<TINIParameter> CommonIniSource;
    std::unique_ptr<TINIParameter> IniSource;
    std::unique_ptr<TRegistryParameter> RegistrySource;
    // The registry and INI files as first read in this run, shared by their sources.
    std::shared_ptr<Platform::SettingsFiles> Files;
    std::vector<TRegistration> Registrations;
    std::vector<std::pair<std::string, std::unique_ptr<TBasisParameter>>> Values;
    bool UseRegistry = false;
    bool UseCommonIni = false;
    bool UseIni = false;
    bool UseCommandLine = false;

private:
    void ReadSourceSwitches();
    void LocateSources();
    void ReadLocation(const std::string& Name);
    void ApplyLocation(const std::string& Name, const std::string& Value);
    void ClearLists();
};

// The shared switch registry; the first call creates and sets it up.
sofProgramSwitch& ProgramSwitch();

// Module start: registers the ten standard switches (the first registration creates the
// registry). Module finish: releases the registry.
void ProgramSwitchModuleInitialize();
void ProgramSwitchModuleFinalize();

// Program path cut at the first occurrence (letter case ignored) of Search; the whole path
// when Search does not occur. Forms the computed defaults of the path switches.
std::string CutAtFirstOccurrence(const std::string& ProgramPath, const std::string& Search);
