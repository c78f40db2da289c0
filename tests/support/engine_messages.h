// Collects the messages the engine says, for tests: through a task's message event or through
// a DownloadObserver.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/download.h"

namespace testsupport {

// The message event to hand to a task; it records (context, text) pairs.
void CollectEngineMessage(const char* context, const char* text);

// An observer for a run that records its messages under context (and its notes under
// context + " note").
class MessageRecorder : public DownloadObserver {
 public:
  explicit MessageRecorder(std::string context) : context_(std::move(context)) {}
  void Message(const char* text) override { CollectEngineMessage(context_.c_str(), text); }
  void Note(const char* text) override { CollectEngineMessage((context_ + " note").c_str(), text); }

 private:
  std::string context_;
};

// Everything recorded for context so far, in order.
std::vector<std::string> EngineMessages(const std::string& context);
// Everything recorded for context joined into one text.
std::string EngineMessageText(const std::string& context);
void ClearEngineMessages();

}  // namespace testsupport
