// Which language the window speaks: Chinese (its texts as written in the code) for a Chinese
// locale, English for every other one, including C, POSIX and none at all.
#pragma once

class QCoreApplication;

enum class UiLanguage { Chinese, English };

// The rule, from the three variables as the C library reads them for messages: the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty decides (nullptr: not set); a value
// whose language is "zh" ("zh", "zh_CN.UTF-8", "zh_TW", "zh@...") means Chinese.
UiLanguage LanguageFor(const char* lc_all, const char* lc_messages, const char* lang);

// The rule applied to this process's environment.
UiLanguage LanguageFromEnvironment();

// Installs the English translation into `app` unless `language` is Chinese. Returns false when
// English was wanted but the compiled-in translation could not be loaded (the window then
// shows its Chinese texts).
bool InstallWindowLanguage(QCoreApplication& app, UiLanguage language);
