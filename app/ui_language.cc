#include "app/ui_language.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdlib>
#include <string_view>

UiLanguage LanguageFor(const char* lc_all, const char* lc_messages, const char* lang) {
  std::string_view chosen;
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value != nullptr && *value != '\0') {
      chosen = value;
      break;
    }
  }
  // The language part ends at the territory, the codeset or the modifier.
  const std::string_view language = chosen.substr(0, chosen.find_first_of("_.@-"));
  return language == "zh" ? UiLanguage::Chinese : UiLanguage::English;
}

UiLanguage LanguageFromEnvironment() {
  return LanguageFor(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

bool InstallWindowLanguage(QCoreApplication& app, UiLanguage language) {
  if (language == UiLanguage::Chinese) return true;
  // Kept for the process's life: the application only holds a pointer to it.
  static QTranslator english;
  if (english.isEmpty() && !english.load(QStringLiteral(":/i18n/tolvane_en.qm"))) return false;
  return app.installTranslator(&english);
}
