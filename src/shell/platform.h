// The platform boundary: the only way from the system to the workstation.
//
// One plain record of procedures, one per platform call: the Kestrix shell's
// function codes, the DOS calls and the console and keyboard calls. The
// program installs one record at start; a test installs its own, or wraps the
// real one to record what is sent and to fail any call it chooses.
//
// Conventions of the record:
// - Request and reply buffers are passed exactly as the shell receives them:
//   length words, subfunction bytes and big-endian fields laid out by the
//   caller. The platform decodes them itself.
// - DOS calls return 0 on success or the DOS error code (as AX with the carry
//   flag set), and write their outputs only on success.
// - The platform delivers the interrupt and terminate signals only at safe
//   points, inside one of these calls (a key read, a request, a read or write):
//   it removes the installed handler, then calls it on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform_signal {
constexpr int kInterrupt = 2;   // Ctrl-Break
constexpr int kTerminate = 15;  // stop the run without asking
}  // namespace platform_signal

using SignalHandler = int (*)(int signal);

struct Platform {
  // ---- Kestrix workstation shell ----

  // E2h, E3h: directory, connection, file and bindery services. The request
  // begins with its little-endian length word, the reply with its capacity word.
  uint8_t (*shell_request)(uint8_t service, const uint8_t* request, uint8_t* reply);
  // F2h: file-server function (23h: Macintosh file services). The request
  // begins with its big-endian length word; the reply has none.
  uint8_t (*server_function)(uint8_t function, const uint8_t* request, uint16_t request_length,
                             uint8_t* reply, uint16_t reply_length);
  void (*set_preferred_connection)(uint8_t connection);  // F000h
  uint8_t (*get_preferred_connection)();                 // F001h
  uint8_t (*get_default_connection)();                   // F002h
  uint8_t (*get_connection_number)();                    // DCh
  // E900h: directory information of a drive (0 = A .. 31): returns the drive
  // flags (01h permanent, 02h temporary server handle, 80h local, 00h unused)
  // and stores the drive's directory handle.
  uint8_t (*get_directory_info)(uint16_t drive, uint8_t* handle);
  const uint8_t* (*drive_connection_table)();  // EF02h: 32 bytes, one per drive
  const uint8_t* (*connection_table)();        // EF03h: 8 entries of 32 bytes
  const uint8_t* (*server_name_table)();       // EF04h: 8 entries of 48 bytes
  // B400h: a DOS handle for a fork opened on the server, from the 12-byte
  // conversion block. Returns 0 and the handle, or the shell's error code.
  uint16_t (*handle_from_server_handle)(const uint8_t block[12], uint8_t* dos_handle);
  // F3h: server file copy from the 16-byte little-endian request block.
  // Returns the completion code and, on success, the bytes copied.
  uint8_t (*server_file_copy)(const uint8_t block[16], uint32_t* copied);
  // EA01h: shell version. A workstation without a shell leaves major and
  // minor as the caller preset them.
  void (*get_shell_version)(uint8_t reply[40], uint8_t* major, uint8_t* minor);

  // ---- DOS (software interrupt 21h) ----

  uint16_t (*dos_open)(const char* path, uint8_t access, uint16_t* handle);  // 3Dh
  // 5Bh: create a new file; fails when a file of that name exists (never truncates).
  uint16_t (*dos_create)(const char* path, uint16_t attributes, uint16_t* handle);
  uint16_t (*dos_close)(uint16_t handle);                                               // 3Eh
  uint16_t (*dos_read)(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);  // 3Fh
  uint16_t (*dos_write)(uint16_t handle, const void* buffer, uint16_t count,
                        uint16_t* done);  // 40h
  uint16_t (*dos_seek)(uint16_t handle, uint32_t offset, uint8_t origin,
                       uint32_t* position);  // 42h
  uint16_t (*dos_delete)(const char* path);  // 41h
  uint16_t (*dos_commit)(uint16_t handle);   // 68h: the file and its file system on stable storage
  uint16_t (*dos_chdir)(const char* path);   // 3Bh
  // 47h: current directory of a drive (0 = current, 1 = A), without drive
  // letter and leading '\', NUL-terminated, at most 64 bytes with the NUL.
  uint16_t (*dos_getcwd)(uint8_t drive, char* buffer);
  uint8_t (*dos_get_drive)();               // 19h: current drive, 0 = A
  uint8_t (*dos_set_drive)(uint8_t drive);  // 0Eh: returns the number of logical drives
  void (*dos_get_date)(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday);  // 2Ah
  void (*dos_get_time)(uint8_t* hour, uint8_t* minute, uint8_t* second,
                       uint8_t* hundredths);  // 2Ch
  // 36h: allocation figures of a drive (0 = current, 1 = A). An invalid drive
  // answers FFFFh in sectors_per_cluster and leaves the other outputs alone.
  void (*dos_free_space)(uint8_t drive, uint16_t* sectors_per_cluster, uint16_t* available_clusters,
                         uint16_t* bytes_per_sector, uint16_t* total_clusters);
  void* (*dos_allocate)(uint32_t bytes);  // 48h: nullptr when the memory is not available
  void (*dos_release)(void* block);       // 49h
  void (*dos_exit)(uint8_t status);       // 4Ch: pending output flushed; does not return

  // ---- Console, keyboard and printer ----

  void (*console_write)(const char* text, size_t length);  // shown at once, bytes as given
  void (*printer_write)(const char* text, size_t length);  // the "print" copy, byte for byte
  uint8_t (*read_key)();                                   // one key, without echo
  // Installs a handler for a signal (platform_signal); nullptr restores the
  // platform's default effect (the program ends at once).
  void (*set_signal_handler)(int signal, SignalHandler handler);

  // ---- Archive file checksum ----

  // The 16-byte XXH3-128 digest (big-endian) of an open file's bytes: of a
  // file made by dos_create, what was written into it, by DOS writes and
  // server file copies; asked before the file is closed. Returns 0 or the
  // DOS error code.
  uint16_t (*file_digest)(uint16_t handle, uint8_t digest[16]);
};

// The record in force; installed once at start (or by a test).
extern const Platform* platform;
void install_platform(const Platform* record);
