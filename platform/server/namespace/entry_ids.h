// Entry ids: a number for each file or directory a client was told of, the
// same one for as long as the server runs (the first is 1; 0 is none).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/server/location.h"

namespace kestrix {

class EntryIds {
 public:
  // The place's id, given now when it has none yet.
  uint32_t id_for(const Location& loc);
  // The place an id was given to; false for an id never given.
  bool location_of(uint32_t id, Location* loc) const;

 private:
  std::vector<Location> locations_;  // id n names locations_[n - 1]
  std::unordered_map<std::string, uint32_t> id_of_;
};

}  // namespace kestrix
