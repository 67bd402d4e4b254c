#include "platform/handles/written_digest.h"

#include <algorithm>
#include <system_error>

#include "platform/handles/back_hasher.h"
#include "platform/handles/handle_table.h"

namespace kestrix {
namespace {

// Copied bytes at least this long are hashed behind the copy: a thread is
// worth its start.
constexpr uint64_t kHashBehindAtLeast = 4u << 20;

// Bytes [from, to) of the file into the state; -1 when a read fails or the
// file ends before to.
int hash_range(OpenFile* file, XXH3_state_t* state, uint64_t from, uint64_t to) {
  if (from >= to) return 0;
  uint64_t reached = from;
  if (file->host_fd() >= 0)
    return hash_host_range(file->host_fd(), file->region_offset(), state, from, to, &reached);
  // A file with no host descriptor (a fork in memory): through its own reads.
  if (file->seek(static_cast<int64_t>(from), 0) < 0) return -1;
  return hash_pieces(state, from, to, &reached,
                     [file](char* out, size_t count, uint64_t) { return file->read(out, count); });
}

void canonical(const XXH3_state_t* state, uint8_t out[16]) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest(state));
  std::copy(c.digest, c.digest + 16, out);
}

}  // namespace

WrittenDigest::WrittenDigest() : state_(XXH3_createState()) {
  XXH3_128bits_reset(state_);
}

WrittenDigest::~WrittenDigest() {
  back_.reset();  // the hasher stops before its state goes
  XXH3_freeState(state_);
}

void WrittenDigest::settle() {
  if (!back_) return;
  hashed_ = back_->finish();
  back_.reset();
}

void WrittenDigest::wrote(const void* bytes, size_t count) {
  if (count == 0) return;
  settle();
  if (!whole_ && position_ == hashed_ && end_ == hashed_) {
    XXH3_128bits_update(state_, bytes, count);
    hashed_ += count;
  } else if (position_ < hashed_) {
    whole_ = true;  // over bytes already hashed
  }
  position_ += count;
  end_ = std::max(end_, position_);
}

void WrittenDigest::copied(const OpenFile& file, uint64_t offset, uint64_t count) {
  if (count == 0) return;
  // Bytes the hasher was given are as good as hashed.
  const uint64_t given = back_ ? end_ : hashed_;
  end_ = std::max(end_, offset + count);
  if (offset < given) {
    back_.reset();
    whole_ = true;  // over bytes already hashed
  }
  if (whole_ || file.host_fd() < 0) return;
  if (!back_ && end_ - hashed_ >= kHashBehindAtLeast) {
    try {
      back_ = std::make_unique<BackHasher>(file.host_fd(), file.region_offset(), state_, hashed_);
    } catch (const std::system_error&) {
      return;  // hashed when the digest is asked for
    }
  }
  if (back_) back_->extend(end_);
}

void WrittenDigest::cut() {
  if (position_ < end_) {
    back_.reset();
    whole_ = true;
  }
  end_ = position_;
}

int WrittenDigest::digest(OpenFile* file, uint8_t out[16]) {
  settle();
  if (whole_) return digest_of_file(file, out);
  // Bytes past hashed_ are read back once; a later write in order goes on
  // from their end.
  if (hash_range(file, state_, hashed_, end_) != 0) return -1;
  hashed_ = end_;
  canonical(state_, out);  // the state goes on: the digest leaves it as it is
  return 0;
}

int digest_of_file(OpenFile* file, uint8_t out[16]) {
  const int64_t size = file->size();
  if (size < 0) return -1;
  XXH3_state_t* state = XXH3_createState();
  XXH3_128bits_reset(state);
  const int result = hash_range(file, state, 0, static_cast<uint64_t>(size));
  if (result == 0) canonical(state, out);
  XXH3_freeState(state);
  return result;
}

}  // namespace kestrix
