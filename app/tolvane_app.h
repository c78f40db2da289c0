// The application object: owns the QApplication, maps the skin's font names onto installed
// fonts, and runs the main window. The window's run is the whole life of the program; the
// process normally ends from inside it (close confirmed, or an update accepted).
#pragma once

#include <QApplication>

#include <memory>

class CTolvaneApp {
 public:
  CTolvaneApp(int& argc, char** argv);
  ~CTolvaneApp();

  // Start-up and the window's run; false when it returns (the framework then goes straight to
  // ExitInstance).
  bool InitInstance();
  // The process's exit code.
  int ExitInstance();
  // InitInstance, then ExitInstance.
  int Run();

  QApplication& application() { return *application_; }

 private:
  std::unique_ptr<QApplication> application_;
  int exit_code_ = 0;
};
