// The shell calls of the platform record: requests carried to the file
// servers, the preferred connection, drive information, forks handed to the
// DOS handle table, and the shell version.
#include <cstring>

#include "platform/base/byte_order.h"
#include "platform/console/host_console.h"
#include "platform/shell/shell_state.h"

namespace kestrix {
namespace {

// Given for a service or function number not handled here, before a server is looked up.
constexpr uint8_t kUnknownFunction = 0xFF;

}  // namespace

// Passes the request to the default connection's server, then follows successful 0xE2 calls that
// allocate or free a directory handle, so that the drive table agrees with the server.
uint8_t shell_request(uint8_t service, const uint8_t* request, uint8_t* reply) {
  deliver_signals();
  if (service != 0xE2 && service != 0xE3) return kUnknownFunction;
  uint8_t connection = default_connection();
  FileServer* server = server_on(connection);
  if (server == nullptr) return kShellNoConnection;
  uint8_t code = server->shell_request(service, request, reply);
  if (code != 0 || service != 0xE2) return code;
  // The length does not count its own two bytes: a length of 3 reaches request[4], the drive
  // letter, and a length of 2 reaches request[3], the handle.
  uint16_t length = load_le16(request);
  if (length < 1) return code;
  uint8_t subfunction = request[2];
  if ((subfunction == 0x12 || subfunction == 0x13) && length >= 3) {
    // A handle allocated for a drive letter maps that drive; the previous
    // handle of the letter is the system's to free.
    int drive = static_cast<int>(request[4]) - 'A';
    // The letter 'C' gives drive 2; a byte below 'A' gives a negative number and binds nothing.
    // reply[2] is the handle the server answered with.
    if (drive >= 0 && drive < kDrives)
      bind_drive(drive, subfunction == 0x12 ? kDrivePermanent : kDriveTemporary, connection,
                 reply[2]);
  } else if (subfunction == 0x14 && length >= 2) {
    uint8_t handle = request[3];
    // Several drives may share the handle, so the loop goes on after a match. The connection must
    // match too, since the same number on another connection is another handle.
    for (int drive = 0; drive < kDrives; ++drive) {
      const DriveState& state = shell()->drives[drive];
      if ((state.flags & (kDrivePermanent | kDriveTemporary)) != 0 &&
          state.connection == connection && state.handle == handle)
        bind_drive(drive, kDriveUnused, 0, 0);
    }
  }
  return code;
}

uint8_t shell_server_function(uint8_t function, const uint8_t* request, uint16_t request_length,
                              uint8_t* reply, uint16_t reply_length) {
  deliver_signals();
  if (function != 0x23) return kUnknownFunction;
  FileServer* server = server_on(default_connection());
  if (server == nullptr) return kShellNoConnection;
  return server->mac_request(request, request_length, reply, reply_length);
}

void shell_set_preferred(uint8_t connection) {
  deliver_signals();
  // 0 passes this test and is stored; shell_get_preferred() also gives 0 where there is no shell.
  if (shell() == nullptr || connection > kConnections) return;
  shell()->preferred = connection;
}

uint8_t shell_get_preferred() {
  deliver_signals();
  return shell() ? shell()->preferred : 0;
}

// The number comes from the server's identity, not from the connection's index here.
uint8_t shell_get_connection_number() {
  deliver_signals();
  FileServer* server = server_on(default_connection());
  return server != nullptr ? server->identity().station : 0;
}

uint8_t shell_directory_info(uint16_t drive, uint8_t* handle) {
  deliver_signals();
  if (shell() == nullptr || drive >= kDrives) {
    if (handle != nullptr) *handle = 0;
    return kDriveUnused;
  }
  const DriveState& state = shell()->drives[drive];
  if (handle != nullptr) *handle = state.handle;
  return state.flags;
}

// block[0] picks the connection; block[1] and the bytes from block[2] on go to the server, which
// hands over the open fork. The handle table then owns it.
uint16_t shell_handle_from_server_handle(const uint8_t block[12], uint8_t* dos_handle) {
  deliver_signals();
  FileServer* server = server_on(block[0]);
  if (server == nullptr) return kShellNoConnection;
  uint16_t error = 0;
  std::unique_ptr<OpenFile> file = server->take_open_fork(block + 2, block[1], &error);
  if (!file) return error != 0 ? error : kShellBadHandle;
  // shell_server_file_copy() refuses a file whose connection is 0, so one that came without a
  // number gets it here.
  if (file->connection == 0) file->connection = block[0];
  int handle = shell()->handles.add(std::move(file));
  if (handle < 0) return 0x04;  // too many open files
  if (dos_handle != nullptr) *dos_handle = static_cast<uint8_t>(handle);
  return 0;
}

void shell_version(uint8_t reply[40], uint8_t* major, uint8_t* minor) {
  deliver_signals();
  if (shell() == nullptr || !shell()->config.has_shell)
    return;  // no shell: the outputs stay as preset
  if (reply != nullptr) std::memset(reply, 0, 40);
  if (major != nullptr) *major = shell()->config.shell_major;
  if (minor != nullptr) *minor = shell()->config.shell_minor;
}

}  // namespace kestrix
