// The once-per-start check for a newer launcher on the publisher's site.
#pragma once

#include <functional>
#include <string>

// The launcher's own version number; the footer's version text shows it as 1.40.
constexpr int BuiltInVersion = 140;

// Asks the user the update question (UTF-8 text) and returns the answer: 1 (OK) to update,
// anything else to keep running. It is called on the update thread and blocks until answered;
// the window side hands it in, so the check itself shows nothing.
using AskFunction = std::function<int(const std::string& message)>;

// The text of the update question, UTF-8, as written: the window translates it (context
// "UpdateCheck").
extern const char kUpdateQuestion[];

// Everything the check needs from outside, so that tests can stand in for each part.
struct UpdateCheckSetup {
  std::string data_folder;  // file-system name of the data folder, without a trailing '/'
  std::string site_url;     // the publisher's site, without a trailing '/'
  // The running launcher's file: the update takes its place there. Empty, or in a folder the
  // user cannot write to (a system install, updated by its package manager): no update.
  std::string launcher;
  AskFunction ask;
  // Writes and starts the replacement script (the verified download, the launcher's file).
  std::function<int(const char* download, const char* launcher)> replace;
  // Ends the process; returns only when a test stands in for it.
  std::function<void()> end_process;
  // The publisher's Ed25519 public key in hexadecimal, which the new executable's signature
  // must match; empty: the key the launcher trusts (the build's).
  std::string public_key_hex;
};

// The setup of the running launcher: its data folder, its site, its own file, the real script
// and the real end of the process, with the given question.
UpdateCheckSetup DefaultUpdateCheckSetup(AskFunction ask);

// One check. Every failure ends it silently; it returns 1 unless the process was ended.
int RunUpdateCheck(const UpdateCheckSetup& setup);

// Thread entry of the check: RunUpdateCheck with the running launcher's setup.
int UpdateCheckThread(AskFunction ask);

// Starts UpdateCheckThread on a detached thread of its own; nobody waits for it.
void StartUpdateCheck(AskFunction ask);
