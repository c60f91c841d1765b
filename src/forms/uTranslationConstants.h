// Texts of the form translation: the default language, the action name and the names of
// the translation store (carried, not used by this program).
#pragma once

inline constexpr const char* DefaultLanguage = "Default_DE";
inline constexpr const char* TranslateFormsAction = "TranslateForms";
inline constexpr const char* NoActionHandlerText = "Kein Actionhandler in Liste";

inline constexpr const char* LanguagesTable = "TSYLANGUAGES";
inline constexpr const char* LanguageIdColumn = "LANGUAGEID";
inline constexpr const char* LanguageNameColumn = "LANGUAGENAME";
inline constexpr const char* RemappingColumn = "REMAPPING";
inline constexpr const char* TranslationsTable = "TSYTRANSLATIONS";
inline constexpr const char* TranslationIdColumn = "TRANSLATIONID";
inline constexpr const char* LanguageColumnPrefix = "LANGUAGE_";
inline constexpr const char* TranslationTextLength = "255";
inline constexpr const char* UnknownLanguageText = "Interner Fehler: Unbekannte Sprache";
