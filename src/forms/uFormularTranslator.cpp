// The form translator and the program's global instance.
#include "forms/uFormularTranslator.h"

#include "forms/uTranslationConstants.h"

TTranslationHandler::TTranslationHandler() : TActionHandler(TranslateFormsAction) {}

TFormularTranslator* FormularTranslator = nullptr;

namespace {
std::unique_ptr<TFormularTranslator>& translatorSlot() {
    static std::unique_ptr<TFormularTranslator> translator;
    return translator;
}

std::string nameOf(TFormComponent Form) { return ComponentName(Form); }
}  // namespace

void InitFormularTranslatorModule() {
    translatorSlot() = std::make_unique<TFormularTranslator>();
    FormularTranslator = translatorSlot().get();
}

void FinishFormularTranslatorModule() {
    FormularTranslator = nullptr;
    translatorSlot().reset();
}

TFormularTranslator::TFormularTranslator() : Language(DefaultLanguage) {}

TFormularTranslator::~TFormularTranslator() {
    // Scanners go first: they may still hold the shared handler.
    RegisteredForms.clear();
    TranslationHandler.reset();
}

int TFormularTranslator::FieldCount() { return LanguageSource ? LanguageSource->FieldCount() : 0; }

TFormScanner* TFormularTranslator::ScannerOf(const std::string& FormName) const {
    auto found = RegisteredForms.find(FormName);
    return found == RegisteredForms.end() ? nullptr : found->second.get();
}

void TFormularTranslator::RegisterForm(TFormComponent Form, TFormScanner::TBeforeAction BeforeAction) {
    if (!Active) return;
    const std::string name = nameOf(Form);
    if (RegisteredForms.count(name)) return;

    auto& scanner = RegisteredForms[name];
    scanner = std::make_unique<TFormScanner>(Form);

    const std::string savedLanguage = Language;
    Language = DefaultLanguage;
    if (TranslationHandler) scanner->AddHandler(TranslationHandler);
    scanner->OnBeforeAction = std::move(BeforeAction);
    if (!CanTranslate()) {
        Language = savedLanguage;
        return;
    }
    PrepareLanguage();
    TranslationHandler->SetEngineOption(EngineOption);
    TranslationHandler->SetLanguages(Language, CurrentLanguage);
    scanner->DoSpecificAction(TranslateFormsAction);
    Language = savedLanguage;
}

void TFormularTranslator::UnregisterForm(TFormComponent Form) {
    if (!Active) return;
    auto found = RegisteredForms.find(nameOf(Form));
    if (found == RegisteredForms.end()) return;
    found->second->OnBeforeAction = nullptr;
    found->second->RemoveHandler(TranslateFormsAction);
    RegisteredForms.erase(found);
}

bool TFormularTranslator::CanTranslate() {
    if (!TranslationHandler || Language.empty() || !Active) return false;
    if (!CurrentLanguage.empty() && CurrentLanguage != Language) return true;
    // The language source is asked only when the prepared language may be stale.
    return FieldCount() <= 2;
}

void TFormularTranslator::PrepareLanguage() {
    const int fields = FieldCount();
    if (fields > 2) return;
    CurrentLanguage = Language;
    if (fields == 1 && LanguageSource) LanguageSource->LoadLanguage(Language);
}
