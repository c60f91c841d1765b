// The form translator: keeps one form scanner per registered form and runs the
// translation action over it when the form is registered.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "forms/FormScanner.h"

// The handler that translates a component. It answers to "TranslateForms"; the translator
// gives it an engine option and two language texts before each translation.
class TTranslationHandler : public TActionHandler {
public:
    TTranslationHandler();
    virtual void SetEngineOption(bool Option) = 0;
    virtual void SetLanguages(const std::string& First, const std::string& Second) = 0;
};

// Where the translations come from.
class TLanguageSource {
public:
    virtual ~TLanguageSource() = default;
    // The number of fields of the source's data set.
    virtual int FieldCount() = 0;
    // Loads one language.
    virtual void LoadLanguage(const std::string& Language) = 0;
};

// Used on the UI thread only. Forms are known by their name (ComponentName).
class TFormularTranslator {
public:
    TFormularTranslator();
    ~TFormularTranslator();

    TFormularTranslator(const TFormularTranslator&) = delete;
    TFormularTranslator& operator=(const TFormularTranslator&) = delete;

    // Gives the form a scanner (once per form name) and translates it when a handler and a
    // language are ready.
    void RegisterForm(TFormComponent Form, TFormScanner::TBeforeAction BeforeAction = {});
    // Detaches the shared handler from the form's scanner and drops the scanner.
    void UnregisterForm(TFormComponent Form);
    bool CanTranslate();
    void PrepareLanguage();

    // The registered form's scanner, or null.
    TFormScanner* ScannerOf(const std::string& FormName) const;

    std::string Language;
    std::string CurrentLanguage;
    std::map<std::string, std::unique_ptr<TFormScanner>> RegisteredForms;
    bool EngineOption = true;
    std::shared_ptr<TTranslationHandler> TranslationHandler;
    TLanguageSource* LanguageSource = nullptr;  // not owned
    bool Active = true;

private:
    int FieldCount();
};

// The program's one translator: created by InitFormularTranslatorModule, destroyed by
// FinishFormularTranslatorModule; null outside that time.
extern TFormularTranslator* FormularTranslator;

void InitFormularTranslatorModule();
void FinishFormularTranslatorModule();
