/*
 * Maps names to names by open addressing: key and value bytes are appended to one string, and the
 * slots hold offsets and lengths into it. Erasing only marks the slot; the bytes stay until
 * rebuild copies the live pairs into a fresh table and string. Both emplace and erase can set that
 * off.
 */
#include "platform/server/namespace/name_index.h"

#include <functional>

namespace kestrix::server {

namespace {

size_t hash_name(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

}  // namespace

size_t NameIndex::slot_of(std::string_view key) const {
  if (slots_.empty()) return kNoSlot;
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash_name(key) & mask;; at = (at + 1) & mask) {
    const Slot& s = slots_[at];
    if (s.key_at == kFree) return kNoSlot;
    if (s.key_at != kErased && key_of(s) == key) return at;
  }
}

uint32_t NameIndex::store(std::string_view name) {
  const auto at = static_cast<uint32_t>(names_.size());
  names_.append(name);
  return at;
}

// Live pairs go back in through emplace; the length chosen here is at least count * 2, so emplace
// does not call rebuild again.
void NameIndex::rebuild(size_t count) {
  size_t length = 16;
  while (length < count * 2) length *= 2;
  std::vector<Slot> old = std::move(slots_);
  std::string old_names = std::move(names_);
  slots_.assign(length, Slot{});
  names_.clear();
  size_ = 0;
  erased_ = 0;
  for (const Slot& s : old) {
    if (s.key_at == kFree || s.key_at == kErased) continue;
    emplace(std::string_view(old_names).substr(s.key_at, s.key_length),
            std::string_view(old_names).substr(s.value_at, s.value_length));
  }
}

bool NameIndex::emplace(std::string_view key, std::string_view value) {
  if (contains(key)) return false;
  // Erased slots count as used, so free ones remain to end a probe. With 16 slots, 8 live pairs
  // rebuild to 32, while 5 live and 3 erased rebuild to 16 again.
  if ((size_ + erased_ + 1) * 2 > slots_.size()) rebuild(size_ + 1);
  const size_t mask = slots_.size() - 1;
  size_t at = hash_name(key) & mask;
  while (slots_[at].key_at != kFree && slots_[at].key_at != kErased) at = (at + 1) & mask;
  Slot& s = slots_[at];
  if (s.key_at == kErased) --erased_;
  s.key_at = store(key);
  s.key_length = static_cast<uint16_t>(key.size());
  // A value that is its key is kept once.
  s.value_at = value == key ? s.key_at : store(value);
  s.value_length = static_cast<uint16_t>(value.size());
  ++size_;
  return true;
}

bool NameIndex::find(std::string_view key, std::string_view* value) const {
  const size_t at = slot_of(key);
  if (at == kNoSlot) return false;
  *value = value_of(slots_[at]);
  return true;
}

void NameIndex::erase(std::string_view key) {
  const size_t at = slot_of(key);
  if (at == kNoSlot) return;
  // Marking the slot free instead would end probes early and hide keys stored past it.
  slots_[at].key_at = kErased;
  --size_;
  ++erased_;
  // The names of what was erased go when they would be half of what is kept.
  if (names_.size() > 4096 && erased_ > size_) rebuild(size_);
}

void NameIndex::clear() {
  slots_.clear();
  names_.clear();
  size_ = 0;
  erased_ = 0;
}

}  // namespace kestrix::server
