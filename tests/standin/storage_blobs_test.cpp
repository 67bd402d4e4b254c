// The blobs in which Macintosh data is kept on the host, against what Samba
// wrote (shared fixtures) and against containers that lie about themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/macstore/afp_info.h"
#include "platform/macstore/appledouble_layout.h"
#include "platform/macstore/dos_attrib.h"
#include "platform/macstore/netatalk_metadata.h"
#include "platform/macstore/resource_sidecar.h"
#include "platform/macstore/server_fields.h"

namespace {

using namespace kestrix::server;
using kestrix::kNoAppleDate;
using Bytes = std::vector<uint8_t>;

// The path leads out of the source tree to a directory shared with others, so it may be absent;
// read_fixture then reports false and SAMBA_FIXTURE skips the test instead of failing it.
const std::string kSamba = std::string(BRENLOW_SOURCE_DIR) + "/../shared/fixtures/samba";

// Returns false and leaves *out untouched when the file cannot be opened. An empty file counts as
// read and gives an empty vector, which the parsers must then refuse themselves.
bool read_fixture(const std::string& name, Bytes* out) {
  std::ifstream in(kSamba + "/" + name, std::ios::binary);
  if (!in) return false;
  // istreambuf_iterator hands over raw bytes. An istream_iterator would skip those that look like
  // white space and shift the offsets after them.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// body. It also declares the vector in the caller's scope, so it is two statements and cannot be
// the body of an unbraced if. A test that uses it several times keeps the checks made before the
// missing fixture.
#define SAMBA_FIXTURE(name, bytes) \
  Bytes bytes;                     \
  if (!read_fixture(name, &bytes)) GTEST_SKIP() << "the shared fixtures are not at " << kSamba

// Seconds from 2000-01-01 UTC of a UTC date and time.
int32_t apple_seconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC whatever the host's time zone; mktime would not. 946684800 is
  // 2000-01-01 in Unix time, so earlier dates come out negative: 1991-07-03 10:20:30 is 678536430
  // - 946684800 = -268148370.
  return static_cast<int32_t>(timegm(&t) - 946684800);
}

// For parses that are given the whole file as their first piece. Any read through it fails, so a
// kValid result shows that the bytes in hand were enough.
const SidecarReader kNoReads = [](void*, size_t, uint64_t) { return false; };

TEST(SambaBlobs, MetadataAttributeAsSambaWritesIt) {
  SAMBA_FIXTURE("netatalk/PICTURE.xattr.org.netatalk.Metadata", blob);
  NetatalkMetadata m;
  ASSERT_TRUE(parse_netatalk_metadata(blob, &m));
  ASSERT_TRUE(m.has_finder_info);
  // The Finder info starts with the four-byte file type, PICT, and the four-byte creator, 8BIM.
  // There is no NUL after them, hence the explicit length of 8.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.finder_info), 8), "PICT8BIM");
  EXPECT_EQ(m.finder_info[8], 0x01);
  ASSERT_TRUE(m.has_dates);
  EXPECT_EQ(m.dates.created, apple_seconds(1991, 7, 3, 10, 20, 30));
  // Samba keeps the modification time in the file's own status only.
  EXPECT_EQ(m.dates.backup, kNoAppleDate);
}

TEST(SambaBlobs, NewBlobsAreByteForByteWhatSambaWrites) {
  SAMBA_FIXTURE("netatalk/NORSRC.xattr.org.netatalk.Metadata", metadata);
  NetatalkMetadata m;
  ASSERT_TRUE(parse_netatalk_metadata(metadata, &m));
  // The values just parsed go back into the builder, so equality covers what the parser does not
  // report as well: the header, the entry table, the order of the entries and the padding.
  EXPECT_EQ(new_netatalk_metadata(m.finder_info, m.dates), metadata);

  SAMBA_FIXTURE("netatalk/PICTURE.sidecar", sidecar);
  ResourceSidecar s;
  ASSERT_EQ(parse_resource_sidecar(sidecar.data(), sidecar.size(), sidecar.size(), kNoReads, &s),
            SidecarParse::kValid);
  EXPECT_TRUE(s.samba_layout());
  EXPECT_TRUE(s.resource_at_end());
  EXPECT_EQ(s.resource_length, 256u);
  EXPECT_FALSE(s.has_finder_info);
  // The built head replaces the first 0x52 (82) bytes of the fixture and the rest, the resource
  // fork, is taken over as it is. Equality therefore holds only if the head is exactly 82 bytes
  // long and records a fork of 256 bytes as Samba does.
  Bytes head = samba_sidecar_head(256);
  head.insert(head.end(), sidecar.begin() + 0x52, sidecar.end());
  EXPECT_EQ(head, sidecar);

  SAMBA_FIXTURE("netatalk/PICTURE.xattr.DOSATTRIB", dosattrib);
  DosAttrib d;
  ASSERT_TRUE(parse_dos_attrib(dosattrib, &d));
  // 0x21 is read-only (0x01) and archive (0x20).
  EXPECT_EQ(d.attributes, 0x21u);
  ASSERT_TRUE(d.has_create_time);
  // apple_seconds counts from 2000, so the 946684800 it took off is added again to get Unix time,
  // 678536430. The sum is made in time_t, which the cast before it ensures.
  EXPECT_EQ(unix_from_nttime(d.create_time),
            static_cast<time_t>(apple_seconds(1991, 7, 3, 10, 20, 30)) + 946684800);
  EXPECT_EQ(encode_dos_attrib(d), dosattrib);
  // Samba's own bytes are the encoding of what they hold; a blob of another
  // form or length with the same meaning is not.
  EXPECT_TRUE(is_encoded_dos_attrib(dosattrib, d));
  // One zero byte at the end leaves the meaning alone but is no longer what the encoder gives, so
  // the comparison has to cover the length too.
  Bytes longer = dosattrib;
  longer.push_back(0);
  EXPECT_FALSE(is_encoded_dos_attrib(longer, d));
  DosAttrib other = d;
  // Flips the archive bit, 0x21 to 0x01: the bytes are still a proper encoding, but of other
  // values than those asked about.
  other.attributes ^= 0x20;
  EXPECT_FALSE(is_encoded_dos_attrib(dosattrib, other));
}

TEST(SambaBlobs, AfpInfoStream) {
  SAMBA_FIXTURE("stream/PICTURE.xattr.DosStream.AFP_AfpInfo_DATA", blob);
  uint8_t finder[32];
  ASSERT_TRUE(parse_afp_info(blob, finder));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(finder), 8), "PICT8BIM");
  uint8_t other[32] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't'};
  // Replaces the 32 bytes of Finder info at offsets 16 to 47. The two comparisons below check that
  // the 16 bytes before them and all bytes from 48 on are carried over from the old blob.
  Bytes changed = afp_info_with(blob, other);
  ASSERT_EQ(changed.size(), blob.size());
  EXPECT_EQ(Bytes(changed.begin(), changed.begin() + 16), Bytes(blob.begin(), blob.begin() + 16));
  EXPECT_EQ(Bytes(changed.begin() + 48, changed.end()), Bytes(blob.begin() + 48, blob.end()));
  ASSERT_TRUE(parse_afp_info(new_afp_info(other), finder));
  EXPECT_EQ(std::memcmp(finder, other, 32), 0);
  // The first 59 bytes still hold the Finder info whole, as it ends at 48, so it is the length
  // alone that gets this blob refused.
  EXPECT_FALSE(parse_afp_info(Bytes(blob.begin(), blob.begin() + 59), finder));
}

TEST(DosAttribBlobs, FormsAndRefusals) {
  DosAttrib d;
  ASSERT_TRUE(parse_dos_attrib(Bytes{'0', 'x', '2', '1', 0}, &d));  // the old text form
  EXPECT_EQ(d.attributes, 0x21u);
  EXPECT_FALSE(d.has_create_time);
  DosAttrib only_attributes;
  only_attributes.has_attributes = true;
  only_attributes.attributes = 0x20;
  // Without a creation time the encoder must not make one up: the blob it writes has to parse back
  // with has_create_time false.
  ASSERT_TRUE(parse_dos_attrib(encode_dos_attrib(only_attributes), &d));
  EXPECT_EQ(d.attributes, 0x20u);
  EXPECT_FALSE(d.has_create_time);
  // Forms Samba reads besides its own: the text "0x21" before version 5,
  // version 4, version 3; each with valid flags 11h, attributes 21h and a
  // creation time.
  const uint64_t created = nttime_from_unix(694434030);  // 1992-01-02 10:20:30 UTC
  // Appends the low n bytes of v, least significant first: le(&b, 0x21, 4) adds 21 00 00 00. n may
  // be at most 8, since a shift by 64 bits or more is undefined.
  const auto le = [](Bytes* b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The text and its NUL take five bytes and a pad byte makes the offset even. The version follows
  // at 6 and again at 8, then two pad bytes bring the flags to 12. With attributes at 16 and the
  // time at 20 the blob ends at 28.
  Bytes v5_text = {'0', 'x', '2', '1', 0, 0, 5, 0, 5, 0, 0, 0};
  le(&v5_text, 0x11, 4), le(&v5_text, 0x21, 4), le(&v5_text, created, 8);
  // An empty text is a lone NUL, so with its pad byte the version moves up to offset 2. Eight zero
  // bytes stand before the creation time, which begins at 24; read with the version 5 layout, the
  // time would come out as zero.
  Bytes v4 = {0, 0, 4, 0, 4, 0, 0, 0};
  le(&v4, 0x11, 4), le(&v4, 0x21, 4), le(&v4, 0, 8), le(&v4, created, 8);
  // The same 12-byte head as the version 5 text form, but the creation time lies at offset 40,
  // behind the EA size and two eight-byte sizes. One more eight-byte time follows it, which makes
  // 56.
  Bytes v3 = {'0', 'x', '2', '1', 0, 0, 3, 0, 3, 0, 0, 0};
  le(&v3, 0x11, 4), le(&v3, 0x21, 4), le(&v3, 0, 4);  // EA size; the sizes are aligned already
  le(&v3, 0, 8), le(&v3, 0, 8), le(&v3, created, 8), le(&v3, 0, 8);
  ASSERT_EQ(v5_text.size(), 28u);
  ASSERT_EQ(v4.size(), 32u);
  ASSERT_EQ(v3.size(), 56u);
  for (const Bytes& form : {v5_text, v4, v3}) {
    ASSERT_TRUE(parse_dos_attrib(form, &d)) << form.size();
    EXPECT_EQ(d.attributes, 0x21u);
    EXPECT_TRUE(d.has_create_time);
    EXPECT_EQ(d.create_time, created);
  }
  // In turn: nothing at all, a prefix without digits, a digit that is not hexadecimal, seven zero
  // bytes, a version (5) whose repetition (4) disagrees, and a version (9) that agrees with itself
  // but is not known. Bytes(7, 0) needs its parentheses: in braces it would be the two bytes 7 and
  // 0.
  for (const Bytes& bad : {Bytes{}, Bytes{'0', 'x'}, Bytes{'0', 'x', 'g'}, Bytes(7, 0),
                           Bytes{0, 0, 5, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                           Bytes{0, 0, 9, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}) {
    EXPECT_FALSE(parse_dos_attrib(bad, &d));
  }
}

TEST(ServerFieldsBlob, RoundTrip) {
  ServerFields f;
  f.flags = ServerFields::kAttributesSet;
  f.extended_attributes = 0x12;
  f.owner = 0x10203040;
  f.archived_at = 0x1E6B7AC4;
  // A time before 1970 has to keep its sign, and the length set next, 2^33, does not fit in 32
  // bits.
  f.data_mtime_ns = -5;
  f.data_length = 1ull << 33;
  f.resource_length = 7;
  f.sidecar_mtime_ns = 123456789012345;
  Bytes b = encode_server_fields(f);
  ServerFields g;
  ASSERT_TRUE(parse_server_fields(b.data(), b.size(), &g));
  // Comparing the two encodings checks all encoded fields at once, without naming them here.
  EXPECT_EQ(encode_server_fields(g), b);
  b[4] = 2;  // another version
  EXPECT_FALSE(parse_server_fields(b.data(), b.size(), &g));
}

// A container of `size` bytes with these entries.
Bytes container(const std::vector<AdEntry>& entries, size_t size) {
  const uint8_t filler[16] = {};
  Bytes b = appledouble_head(filler, entries);
  // Only ever grows the blob: a size smaller than the header and table leaves those whole. The
  // added bytes are zero.
  b.resize(std::max(size, b.size()), 0);
  return b;
}

TEST(AppleDoubleLayout, EntriesThatShareBytesAreRefusedInAnyOrder) {
  // 26 + 3 * 12 = 62, as each case below lists three entries. Offsets are written relative to it,
  // so t is the first byte an entry may use.
  const uint32_t t = kAppleDoubleHeaderLength + 3 * kAppleDoubleEntryLength;  // table end
  const struct {
    const char* what;
    std::vector<AdEntry> entries;
    bool valid;
  } cases[] = {
      {"side by side", {{9, t, 32}, {8, t + 32, 16}, {2, t + 48, 10}}, true},
      {"side by side, listed backwards", {{2, t + 48, 10}, {8, t + 32, 16}, {9, t, 32}}, true},
      {"neighbours overlap", {{9, t, 32}, {8, t + 31, 16}, {2, t + 48, 10}}, false},
      // Sorted by offset the overlapping pair is not adjacent: a short entry lies between.
      {"overlap across a short entry", {{9, t, 100}, {8, t + 10, 5}, {2, t + 50, 10}}, false},
      {"overlap across an empty entry", {{9, t, 100}, {4, t + 5, 0}, {2, t + 50, 10}}, false},
      {"empty entry inside another", {{9, t, 100}, {4, t + 5, 0}, {2, t + 100, 10}}, false},
      {"empty entry at the end of another", {{9, t, 32}, {4, t + 32, 0}, {2, t + 32, 10}}, true},
      {"empty entries on one offset", {{4, t, 0}, {8, t, 0}, {2, t, 10}}, true},
      {"same start", {{9, t, 32}, {8, t, 16}, {2, t + 48, 10}}, false},
      {"one inside another", {{9, t, 64}, {8, t + 8, 16}, {2, t + 64, 10}}, false},
      {"inside the table", {{9, t - 4, 32}, {8, t + 28, 16}, {2, t + 44, 10}}, false},
      {"past the end", {{9, t, 32}, {8, t + 32, 16}, {2, t + 48, 11}}, false},
      {"id listed twice", {{9, t, 32}, {9, t + 32, 16}, {2, t + 48, 10}}, false},
      {"id zero", {{9, t, 32}, {0, t + 32, 16}, {2, t + 48, 10}}, false},
  };
  for (const auto& c : cases) {
    // The container is 120 bytes long. An entry of 10 bytes at t + 48 (110) ends exactly there and
    // is accepted; with 11 bytes it is one past the end.
    Bytes b = container(c.entries, t + 58);
    AdLayout layout;
    EXPECT_EQ(parse_appledouble(b.data(), b.size(), b.size(), &layout), c.valid) << c.what;
  }
}

TEST(AppleDoubleLayout, HeaderRefusals) {
  // One entry: 26 + 12 = 38 is where the table ends, and 38 + 32 = 70 is the whole file. Each blob
  // below differs from this accepted one in a single respect.
  Bytes good = container({{9, 38, 32}}, 70);
  AdLayout layout;
  ASSERT_TRUE(parse_appledouble(good.data(), good.size(), good.size(), &layout));
  Bytes wrong_magic = good;
  wrong_magic[3] ^= 1;
  Bytes wrong_version = good;
  wrong_version[5] = 1;
  Bytes table_past_end = good;
  // Byte 25 is the low byte of the big-endian entry count. Five entries would need 26 + 5 * 12 =
  // 86 bytes, and there are 70.
  table_past_end[25] = 5;
  for (const Bytes& b :
       {wrong_magic, wrong_version, table_past_end, Bytes(good.begin(), good.begin() + 20)}) {
    EXPECT_FALSE(parse_appledouble(b.data(), b.size(), b.size(), &layout));
  }
}

TEST(NetatalkMetadataBlob, RewritesKeepWhatTheyDoNotChange) {
  const uint8_t finder[32] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't'};
  FileDates dates;
  dates.created = 1000;
  Bytes samba = new_netatalk_metadata(finder, dates);
  NetatalkMetadata m;
  ASSERT_TRUE(parse_netatalk_metadata(samba, &m));

  // In place: only the Finder info's bytes change.
  const uint8_t other[32] = {'A', 'P', 'P', 'L', 'a', 'b', 'c', 'd'};
  // A null dates pointer means that the dates stay as they are.
  Bytes changed = metadata_with(m, other, nullptr);
  ASSERT_EQ(changed.size(), samba.size());
  for (size_t i = 0; i < samba.size(); ++i) {
    // The Finder info takes the 32 bytes from 122 to 153; 122 is a header of 26 bytes and eight
    // entries of 12.
    if (i < 122 || i >= 154) {
      EXPECT_EQ(changed[i], samba[i]) << i;
    }
  }

  // A blob with a comment and an unknown entry but no Finder info or dates
  // is remade in Samba's layout (Samba deletes any other): the comment is
  // kept in its place, the unknown entry has none.
  const uint32_t t = kAppleDoubleHeaderLength + 2 * kAppleDoubleEntryLength;
  // The table ends at 26 + 2 * 12 = 50, so the comment lies at 50 to 54 and the unknown entry at
  // 55 to 57, the last bytes of the file.
  Bytes sparse = container({{4, t, 5}, {0x80001234, t + 5, 3}}, t + 8);
  std::memcpy(&sparse[t], "hello", 5);
  std::memcpy(&sparse[t + 5], "xyz", 3);
  NetatalkMetadata s;
  ASSERT_TRUE(parse_netatalk_metadata(sparse, &s));
  EXPECT_FALSE(s.has_finder_info);
  EXPECT_FALSE(is_samba_metadata(s));
  Bytes remade = metadata_with(s, other, &dates);
  NetatalkMetadata g;
  ASSERT_TRUE(parse_netatalk_metadata(remade, &g));
  EXPECT_TRUE(is_samba_metadata(g));
  ASSERT_TRUE(g.has_finder_info && g.has_dates);
  EXPECT_EQ(std::memcmp(g.finder_info, other, 32), 0);
  EXPECT_EQ(g.dates.created, 1000);
  // Looked up by id because the remade layout puts the comment at another offset than the 50 it
  // had. find gives null for an id that is not listed, which the last lookup below relies on.
  const AdEntry* comment = g.layout.find(4);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(std::string(remade.begin() + comment->offset, remade.begin() + comment->end()),
            "hello");
  EXPECT_EQ(g.layout.find(0x80001234), nullptr);
  EXPECT_TRUE(is_samba_metadata(m));
}

TEST(ResourceSidecarFile, EveryLayoutItReads) {
  // This server's layout without extended attributes: every field an entry.
  DosAttrib dos;
  dos.has_attributes = true;
  dos.attributes = 0x21;
  Bytes dos_blob = encode_dos_attrib(dos);
  ServerFields fields;
  fields.owner = 77;
  Bytes fields_blob = encode_server_fields(fields);
  const uint32_t t = kAppleDoubleHeaderLength + 5 * kAppleDoubleEntryLength;
  const uint32_t d = static_cast<uint32_t>(dos_blob.size());
  const uint32_t f = static_cast<uint32_t>(fields_blob.size());
  // The table ends at 26 + 5 * 12 = 86. Each entry starts where the one before it ends, and the
  // three bytes of resource fork come last, which is what resource_at_end() reports below.
  Bytes b = container({{9, t, 32},
                       {8, t + 32, 16},
                       {kDosAttribEntryId, t + 48, d},
                       {kServerFieldsEntryId, t + 48 + d, f},
                       {2, t + 48 + d + f, 3}},
                      t + 48 + d + f + 3);
  std::memcpy(&b[t], "PICT8BIM", 8);
  std::memcpy(&b[t + 48], dos_blob.data(), d);
  std::memcpy(&b[t + 48 + d], fields_blob.data(), f);
  // The first piece holds only the head: the entries come through the reader.
  const SidecarReader reader = [&](void* to, size_t count, uint64_t offset) {
    // All or nothing: a range that runs past the file fails and copies no bytes.
    if (offset + count > b.size()) return false;
    std::memcpy(to, b.data() + offset, count);
    return true;
  };
  ResourceSidecar s;
  // Only the first t bytes are passed, while the third argument gives the true length, so the
  // entries are checked against the whole file and not against the piece.
  ASSERT_EQ(parse_resource_sidecar(b.data(), t, b.size(), reader, &s), SidecarParse::kValid);
  EXPECT_TRUE(s.has_finder_info);
  // The sixteen date bytes were left zero. The entry being there is what counts, and zero is a
  // date of its own, 2000-01-01.
  EXPECT_TRUE(s.has_dates);
  ASSERT_TRUE(s.has_dos_attrib);
  EXPECT_EQ(s.dos_attrib.attributes, 0x21u);
  ASSERT_TRUE(s.has_server_fields);
  EXPECT_EQ(s.server_fields.owner, 77u);
  EXPECT_EQ(s.resource_length, 3u);
  EXPECT_TRUE(s.resource_at_end());
  EXPECT_FALSE(s.samba_layout());

  // A read that fails is no damage of the file: it says so.
  const SidecarReader failing = [](void*, size_t, uint64_t) { return false; };
  // The head is the one accepted above; the failing reader alone turns the result into
  // kUnreadable. Damage is a separate answer, given below for a file that can be read in full.
  EXPECT_EQ(parse_resource_sidecar(b.data(), t, b.size(), failing, &s), SidecarParse::kUnreadable);
  b[1] = 0;  // no magic
  EXPECT_EQ(parse_resource_sidecar(b.data(), b.size(), b.size(), reader, &s),
            SidecarParse::kDamaged);
}

}  // namespace
