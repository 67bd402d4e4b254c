// Entry ids: a number for each file or directory a client was told of, the
// same one for as long as the server runs (the first is 1; 0 is none).
// A run is told of every file it goes through, so each place is kept small:
// its directory's place and its name in one string of names, found again
// through a table of positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // A volume's root or one name in a directory (a place).
  struct Place {
    uint32_t parent;   // the directory's place, kNone for a volume's root
    uint32_t name_at;  // the name's bytes in names_
    uint32_t name_length;
    int32_t volume;
    uint32_t id;  // 0 until the place is given one
  };
  std::string_view name_of(const Place& p) const {
    return std::string_view(names_).substr(p.name_at, p.name_length);
  }
  // The place of that name in the directory (the root of volume when parent
  // is kNone), made when there is none.
  uint32_t place(uint32_t parent, int volume, std::string_view name);
  static size_t hash_of(uint32_t parent, int volume, std::string_view name);
  void grow_table();

  std::vector<Place> places_;
  std::string names_;
  // Open addressing: place index + 1, 0 for a free slot; a power of two long.
  std::vector<uint32_t> table_;
  std::vector<uint32_t> place_of_id_;  // id n is places_[place_of_id_[n - 1]]
};

}  // namespace kestrix
