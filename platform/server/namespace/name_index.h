// A name to name map kept small for listings of any size: the names in one
// string, a table of their positions (open addressing), and a value that is
// its own key stored once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::server {

class NameIndex {
 public:
  // Adds key -> value; false (and nothing changed) when key is there.
  bool emplace(std::string_view key, std::string_view value);
  // The value of key, or false.
  bool find(std::string_view key, std::string_view* value) const;
  bool contains(std::string_view key) const { return slot_of(key) != kNoSlot; }
  void erase(std::string_view key);
  void clear();
  size_t size() const { return size_; }

 private:
  struct Slot {
    uint32_t key_at = kFree;  // kFree, kErased, or the key's place in names_
    uint32_t value_at = 0;
    uint16_t key_length = 0;
    uint16_t value_length = 0;
  };
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  static constexpr uint32_t kErased = 0xFFFFFFFEu;
  static constexpr size_t kNoSlot = static_cast<size_t>(-1);
  std::string_view key_of(const Slot& s) const {
    return std::string_view(names_).substr(s.key_at, s.key_length);
  }
  std::string_view value_of(const Slot& s) const {
    return std::string_view(names_).substr(s.value_at, s.value_length);
  }
  size_t slot_of(std::string_view key) const;
  // Made anew for at least count names, without what erase left behind.
  void rebuild(size_t count);
  uint32_t store(std::string_view name);

  std::vector<Slot> slots_;  // a power of two long, at most half in use
  std::string names_;
  size_t size_ = 0;
  size_t erased_ = 0;
};

}  // namespace kestrix::server
