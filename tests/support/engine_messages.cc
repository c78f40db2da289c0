/*
 * Keeps every (context, text) pair in one process-wide list guarded by g_mutex, so engine threads
 * can record while a test reads. Reads filter by exact context and keep arrival order.
 */
#include "tests/support/engine_messages.h"

#include <utility>

namespace testsupport {

namespace {
std::mutex g_mutex;
std::vector<std::pair<std::string, std::string>> g_messages;
}  // namespace

void CollectEngineMessage(const char* context, const char* text) {
  std::lock_guard<std::mutex> hold(g_mutex);
  // A null context is stored as the empty context.
  g_messages.emplace_back(context != nullptr ? context : "", text);
}

std::vector<std::string> EngineMessages(const std::string& context) {
  std::lock_guard<std::mutex> hold(g_mutex);
  std::vector<std::string> out;
  for (const auto& [c, text] : g_messages) {
    if (c == context) out.push_back(text);
  }
  return out;
}

std::string EngineMessageText(const std::string& context) {
  std::string all;
  // Joined with no separator; the lock is held only inside EngineMessages.
  for (const std::string& text : EngineMessages(context)) all += text;
  return all;
}

void ClearEngineMessages() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_messages.clear();
}

}  // namespace testsupport
