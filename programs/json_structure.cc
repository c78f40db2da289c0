/*
 * Keeps a stack of member-name sets, one per open object. object_start pushes a set and object_end
 * pops one. Each key must be new in the innermost set. Any event deeper than max_depth refuses the
 * document.
 */
#include "programs/json_structure.h"

std::string JsonStructureFault(int max_depth, int depth, nlohmann::json::parse_event_t event,
                               const nlohmann::json& parsed, std::vector<std::set<std::string>>& open) {
  using event_t = nlohmann::json::parse_event_t;
  if (depth > max_depth) return "the document nests deeper than " + std::to_string(max_depth) + " levels";
  switch (event) {
    case event_t::object_start:
      open.emplace_back();
      break;
    case event_t::object_end:
      if (!open.empty()) open.pop_back();
      break;
    case event_t::key:
      if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second)
        return "the member \"" + parsed.get<std::string>() + "\" appears twice in one object";
      break;
    default:
      break;
  }
  return "";
}
