// Files in memory behind the fake platform's DOS file calls (dos_open,
// dos_create, dos_close, dos_read, dos_write, dos_seek, dos_delete,
// dos_commit): they answer as DOS does over a set of files named by path and
// record what they were asked. Faults come from the recording platform put
// around the fake (fake_platform.h).
//
//   install_fake_platform();
//   dos.install();                                   // a FakeDosFiles member
//   dos.files["SYS:ARCHIVE/Brenlow.log"] = std::string(300, 'r');
//   dos.open_as(7, "LOG", kOpenWrite);               // a handle the code is handed
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class FakeDosFiles {
 public:
  // Empties the files and the record and takes over the DOS file entries of
  // the fake in force (install_fake_platform first).
  void install();

  // An open handle on path (an empty file when there is none), for code that
  // is handed one. Access as dos_open's: 0 read, 1 write, 2 both.
  void open_as(uint16_t handle, const std::string& path, uint8_t access);
  // The handle path is open under, or -1.
  int handle_of(const std::string& path) const;
  // The position of an open handle (0 when it is not open).
  uint32_t position(uint16_t handle) const;
  int open_count() const { return static_cast<int>(handles_.size()); }

  std::map<std::string, std::string> files;  // path as the program names it -> bytes
  bool zero_write_truncates = true;          // false: a write of no bytes leaves the length
  uint16_t next_handle = 5;                  // the handle the next open or create gives

  // What was asked.
  struct Open {
    std::string path;
    uint8_t access;
  };
  struct Create {
    std::string path;
    uint16_t attributes;
  };
  std::vector<Open> opens;                // every open, found or not
  std::vector<Create> creates;            // every create, made or not
  std::vector<uint16_t> reads;            // the bytes asked for, per read of an open handle
  std::vector<const void*> read_buffers;  // where each of those reads went
  std::vector<uint16_t> writes;           // the bytes given, per write to an open handle
  std::vector<uint8_t> seek_origins;      // per seek of an open handle
  std::vector<uint16_t> commits;          // the handles committed

 private:
  struct Handle {
    std::string path;
    uint8_t access;
    uint32_t position;
  };
  uint16_t open_file(const std::string& path, uint8_t access);
  std::map<uint16_t, Handle> handles_;
};
