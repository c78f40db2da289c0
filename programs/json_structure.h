// A check the JSON documents of the publisher's site share while they are parsed: an object
// that names a member twice (the JSON library would keep the last one silently) and nesting
// deeper than the document ever needs are faults of the document.
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

// Follows one parse event; open holds the member names of the objects open so far. Returns why
// the document is refused, or "" while it is sound.
std::string JsonStructureFault(int max_depth, int depth, nlohmann::json::parse_event_t event,
                               const nlohmann::json& parsed, std::vector<std::set<std::string>>& open);
