// Collects the messages the engine sends through its MessageCallback, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// The callback to hand to the engine; it records (context, text) pairs.
void CollectEngineMessage(const char* context, const char* text);

// Everything recorded for context so far, in order.
std::vector<std::string> EngineMessages(const std::string& context);
// Everything recorded for context joined into one text.
std::string EngineMessageText(const std::string& context);
void ClearEngineMessages();

}  // namespace testsupport
