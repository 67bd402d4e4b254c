// Entry ids: a number for each file or directory a client was told of, the
// same one for as long as the server runs (the first is 1; 0 is none).
// A run is told of every file it goes through, so each place is kept small:
// its directory's place and its name in one string of names, found again
// through a table of positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
    uint32_t name_at;  // the name's bytes: block (name_at >> kBlockBits) of names_, at the rest
    uint32_t id;       // 0 until the place is given one
    uint16_t name_length;
    int16_t volume;
  };
  // Names are kept in blocks that never move, none split between two: the
  // table grows without a copy of all the names.
  static constexpr unsigned kBlockBits = 16;
  static constexpr size_t kBlockSize = size_t{1} << kBlockBits;
  std::string_view name_of(const Place& p) const {
    return std::string_view(names_[p.name_at >> kBlockBits])
        .substr(p.name_at & (kBlockSize - 1), p.name_length);
  }
  uint32_t store_name(std::string_view name);
  // The place of that name in the directory (the root of volume when parent
  // is kNone), made when there is none.
  uint32_t place(uint32_t parent, int volume, std::string_view name);
  static size_t hash_of(uint32_t parent, int volume, std::string_view name);
  void grow_table();

  // In blocks (deques): a million places grow without a second copy of them.
  std::deque<Place> places_;
  std::vector<std::string> names_;
  // Open addressing: place index + 1, 0 for a free slot; a power of two long.
  std::vector<uint32_t> table_;
  std::deque<uint32_t> place_of_id_;  // id n is places_[place_of_id_[n - 1]]
  // The places of the last location given an id: its volume's root, then
  // one for each name.
  int last_volume_ = -1;
  std::vector<uint32_t> last_walk_;
};

}  // namespace kestrix
