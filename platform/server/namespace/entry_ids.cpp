#include "platform/server/namespace/entry_ids.h"

namespace kestrix {

namespace {

std::string id_key(const Location& loc) {
  std::string key = std::to_string(loc.volume);
  for (const std::string& part : loc.parts) {
    key.push_back('/');
    key += part;
  }
  return key;
}

}  // namespace

uint32_t EntryIds::id_for(const Location& loc) {
  std::string key = id_key(loc);
  auto it = id_of_.find(key);
  if (it != id_of_.end()) return it->second;
  locations_.push_back(loc);
  auto id = static_cast<uint32_t>(locations_.size());
  id_of_.emplace(key, id);
  return id;
}

bool EntryIds::location_of(uint32_t id, Location* loc) const {
  if (id == 0 || id > locations_.size()) return false;
  *loc = locations_[id - 1];
  return true;
}

}  // namespace kestrix
