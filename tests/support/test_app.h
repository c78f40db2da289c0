#pragma once

#include <QApplication>

#include <string>

#include "controls/skin.h"

// The one application object of a test program, made on first use (or the one another test file
// made first) with the font substitutions the skinned controls paint with.
inline QApplication* SharedTestApp(const char* program_name) {
  static QApplication* app = [program_name] {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    static int argc = 1;
    static std::string name = program_name;
    static char* argv[] = {name.data(), nullptr};
    auto* made = new QApplication(argc, argv);
    InstallFontSubstitutions();
    return made;
  }();
  return app;
}
