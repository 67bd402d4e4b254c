// The digest of an archive file is the XXH3-128 of the bytes it holds in the
// end, however they went in: written in order, copied by the kernel (large
// copies hashed behind the copy on a thread), over bytes already hashed,
// past a hole, or cut short.
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/handles/host_file.h"
#include "platform/handles/written_digest.h"
#include "server_test_helpers.h"

namespace {

using namespace server_test;
using kestrix::WrittenDigest;

constexpr uint64_t kMiB = 1u << 20;

// One step into the file: bytes written through the digest, bytes put in by
// a copy it is told of, or the end set at an offset.
struct Step {
  enum Kind { kWrite, kCopy, kCut } kind;
  uint64_t offset;
  uint64_t count;  // bytes; for a cut, unused
};

struct DigestCase {
  const char* name;
  std::vector<Step> steps;
};

std::vector<uint8_t> digest_of(const std::vector<char>& bytes) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(bytes.data(), bytes.size()));
  return std::vector<uint8_t>(c.digest, c.digest + 16);
}

std::vector<char> host_bytes(int fd) {
  std::vector<char> bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

// An archive file made empty, open for reading and writing.
class DigestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd = open((root / "ARCHIVE.BIN").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    file = kestrix::make_host_file(fd, true, true, 1);
  }
  // Bytes put at offset behind the digest's back, as the kernel copies them.
  void put(const std::vector<char>& bytes, uint64_t offset) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
  }

  TempDir root;
  int fd = -1;
  std::unique_ptr<kestrix::OpenFile> file;
};

class WrittenDigestCases : public DigestFileTest,
                           public ::testing::WithParamInterface<DigestCase> {};

TEST_P(WrittenDigestCases, IsTheDigestOfTheBytesTheFileHolds) {
  WrittenDigest digest;
  uint8_t fill = 1;
  for (const Step& step : GetParam().steps) {
    std::vector<char> bytes(step.count);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(fill + i * 7);
    ++fill;
    switch (step.kind) {
      case Step::kWrite:
        ASSERT_NO_FATAL_FAILURE(put(bytes, step.offset));
        digest.moved_to(step.offset);
        digest.wrote(bytes.data(), bytes.size());
        break;
      case Step::kCopy:
        ASSERT_NO_FATAL_FAILURE(put(bytes, step.offset));
        digest.copied(*file, step.offset, step.count);
        break;
      case Step::kCut:
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(step.offset)), 0);
        digest.moved_to(step.offset);
        digest.cut();
        break;
    }
  }
  uint8_t got[16];
  ASSERT_EQ(digest.digest(file.get(), got), 0);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 16), digest_of(host_bytes(fd)));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WrittenDigestCases,
    ::testing::Values(
        DigestCase{"WrittenInOrder", {{Step::kWrite, 0, 128}, {Step::kWrite, 128, 1000}}},
        DigestCase{"SmallCopies", {{Step::kCopy, 0, 2000}, {Step::kCopy, 2000, 1000}}},
        DigestCase{"LargeCopiesInPieces",
                   {{Step::kCopy, 0, 4 * kMiB},
                    {Step::kCopy, 4 * kMiB, 4 * kMiB},
                    {Step::kCopy, 8 * kMiB, 3 * kMiB + 17}}},
        DigestCase{"HeaderWrittenThenLargeCopyThenWriteAfter",
                   {{Step::kWrite, 0, 128},
                    {Step::kCopy, 128, 9 * kMiB},
                    {Step::kWrite, 128 + 9 * kMiB, 300}}},
        DigestCase{"LargeCopyOverBytesAlreadyCopied",
                   {{Step::kCopy, 0, 6 * kMiB}, {Step::kCopy, kMiB, 6 * kMiB}}},
        DigestCase{"WriteOverTheStartOfALargeCopy",
                   {{Step::kCopy, 0, 5 * kMiB}, {Step::kWrite, 10, 20}}},
        DigestCase{"LargeCopyPastAHoleThenTheHoleFilled",
                   {{Step::kCopy, 0, 5 * kMiB},
                    {Step::kCopy, 6 * kMiB, 5 * kMiB},
                    {Step::kCopy, 5 * kMiB, kMiB}}},
        DigestCase{"LargeCopyCutShort", {{Step::kCopy, 0, 8 * kMiB}, {Step::kCut, 3 * kMiB, 0}}},
        DigestCase{"NothingWritten", {}}),
    [](const ::testing::TestParamInfo<DigestCase>& param) {
      return std::string(param.param.name);
    });

// A digest asked for twice, with bytes copied in between, goes on from where
// the first left off.
TEST_F(DigestFileTest, AskedAgainAfterMoreBytesWereCopied) {
  WrittenDigest digest;
  std::vector<char> bytes(5 * kMiB, 'a');
  ASSERT_NO_FATAL_FAILURE(put(bytes, 0));
  digest.copied(*file, 0, bytes.size());
  uint8_t first[16], second[16];
  ASSERT_EQ(digest.digest(file.get(), first), 0);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 16), digest_of(host_bytes(fd)));
  std::memset(bytes.data(), 'b', bytes.size());
  ASSERT_NO_FATAL_FAILURE(put(bytes, 5 * kMiB));
  digest.copied(*file, 5 * kMiB, bytes.size());
  ASSERT_EQ(digest.digest(file.get(), second), 0);
  EXPECT_EQ(std::vector<uint8_t>(second, second + 16), digest_of(host_bytes(fd)));
}

// A file closed while its copied bytes are still being hashed: the hasher
// holds a descriptor of its own and stops with the digest.
TEST_F(DigestFileTest, FileClosedWhileHashingBehindTheCopy) {
  auto digest = std::make_unique<WrittenDigest>();
  ASSERT_NO_FATAL_FAILURE(put(std::vector<char>(16 * kMiB, 'c'), 0));
  digest->copied(*file, 0, 16 * kMiB);
  file.reset();    // closes fd
  digest.reset();  // must not read a closed or reused descriptor, nor hang
  SUCCEED();
}

}  // namespace
