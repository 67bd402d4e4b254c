// DOS file calls: open, create, close, read, write, seek, delete, commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/base/ascii.h"
#include "platform/base/mac_roman.h"
#include "platform/console/host_console.h"
#include "platform/dos/dos.h"
#include "platform/dos/local_listings.h"
#include "platform/dos/path_resolution.h"
#include "platform/handles/host_file.h"
#include "platform/handles/written_digest.h"
#include "platform/shell/shell_state.h"

namespace kestrix {

using dos::join_host;
using dos::resolve;
using dos::resolve_local;
using dos::server_path;
using dos::Target;
using server::cp437_to_utf8;

namespace {

// Host errors without a case of their own, such as a permission failure or a read-only file
// system, become access denied. Callers that need another answer for a code test for it
// themselves.
uint16_t errno_to_dos(int error) {
  switch (error) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EEXIST:
      return dos_error::kFileExists;
    default:
      return dos_error::kAccessDenied;
  }
}

// Passes the open file to the handle table and reports its number. A connection already set in the
// file is kept; the argument only fills in a zero. The handle output is written on success alone.
uint16_t add_handle(std::unique_ptr<OpenFile> file, uint8_t connection, uint16_t* handle) {
  if (file->connection == 0) file->connection = connection;
  int number = shell()->handles.add(std::move(file));
  if (number < 0) return dos_error::kTooManyOpenFiles;
  if (handle != nullptr) *handle = static_cast<uint16_t>(number);
  return 0;
}

}  // namespace

// Access is 0 for reading, 1 for writing and 2 for both; anything else is refused before the path
// is looked at.
uint16_t dos_open(const char* path, uint8_t access, uint16_t* handle) {
  deliver_signals();
  if (access > 2) return dos_error::kInvalidAccess;
  Target target;
  if (uint16_t error = resolve(path, &target)) return error;
  if (!target.local) {
    std::unique_ptr<OpenFile> file;
    uint16_t error =
        server_on(target.connection)->dos_open(target.volume, server_path(target), access, &file);
    if (error != 0) return error;
    // A server that reports success but hands back no file is answered as a refusal, so add_handle
    // never gets a null pointer.
    if (!file) return dos_error::kAccessDenied;
    return add_handle(std::move(file), target.connection, handle);
  }
  std::string dir, last, dos_last;
  std::vector<std::string> resolved;
  if (uint16_t error = resolve_local(target, &dir, &last, &dos_last, &resolved)) return error;
  // With both names empty the path ends at a directory such as the root, which cannot be opened as
  // a file. With only last empty, the file asked for does not exist.
  if (last.empty()) return dos_last.empty() ? dos_error::kAccessDenied : dos_error::kFileNotFound;
  std::string host = join_host(dir, last);
  int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
  int fd = open(host.c_str(), flags);
  if (fd < 0) return errno == EISDIR ? dos_error::kAccessDenied : errno_to_dos(errno);
  struct stat st;
  // The host lets a directory be opened for reading, so EISDIR above catches only the writing
  // modes and this test catches the rest.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return dos_error::kAccessDenied;
  }
  return add_handle(make_host_file(fd, access != 1, access != 0, 0), 0, handle);
}

uint16_t dos_create(const char* path, uint16_t attributes, uint16_t* handle) {
  deliver_signals();
  Target target;
  if (uint16_t error = resolve(path, &target))
    return error == dos_error::kFileNotFound ? dos_error::kAccessDenied : error;
  if (target.parts.empty()) return dos_error::kAccessDenied;
  // New files get an upper-case name whatever case the caller used. This has to come before
  // server_path and resolve_local, which take the name from the target.
  target.parts.back().name = ascii::upper(target.parts.back().name);
  if (!target.local) {
    std::unique_ptr<OpenFile> file;
    uint16_t error =
        server_on(target.connection)->dos_create(target.volume, server_path(target), &file);
    if (error != 0) return error;
    if (!file) return dos_error::kAccessDenied;
    // The digest is attached while the file is still empty, so it can follow every byte from the
    // first. Files from dos_open get none here, which is why the other calls test the pointer
    // before using it.
    file->written_digest = std::make_shared<WrittenDigest>();
    return add_handle(std::move(file), target.connection, handle);
  }
  std::string dir, last, dos_last;
  std::vector<std::string> resolved;
  if (uint16_t error = resolve_local(target, &dir, &last, &dos_last, &resolved)) return error;
  if (!last.empty()) return dos_error::kFileExists;  // never truncates
  std::string host_name = cp437_to_utf8(dos_last);
  std::string host = join_host(dir, host_name);
  mode_t mode = (attributes & 0x01) ? 0444 : 0666;  // read-only attribute
  // O_EXCL makes the host refuse a name that appeared after the lookup above, and EEXIST then
  // becomes file-exists. The mode binds later opens only: with 0444 this descriptor can still
  // write.
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  // With O_CREAT, ENOENT points to a missing directory rather than a missing file, so it is
  // answered as path-not-found.
  if (fd < 0)
    return errno_to_dos(errno) == dos_error::kFileNotFound ? dos_error::kPathNotFound
                                                           : errno_to_dos(errno);
  // Keeps the cached listing in step with the directory; dos_delete does the same after its
  // unlink.
  dos::note_created(dir, host_name);
  std::unique_ptr<OpenFile> file = make_host_file(fd, true, true, 0);
  file->written_digest = std::make_shared<WrittenDigest>();
  return add_handle(std::move(file), 0, handle);
}

uint16_t dos_close(uint16_t handle) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  if (handle < HandleTable::kFirstFileHandle) return 0;  // the standard streams stay open
  return state->handles.close(handle) ? 0 : dos_error::kInvalidHandle;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  char* out = static_cast<char*>(buffer);
  // Standard input is a single host read, so it may return fewer bytes than asked, and 0 at the
  // end of input. A read broken off by a signal is retried; the noted signal waits for the next
  // deliver_signals.
  if (handle == 0) {
    ssize_t got;
    do got = read(STDIN_FILENO, out, count);
    while (got < 0 && errno == EINTR);
    if (got < 0) return dos_error::kAccessDenied;
    if (done != nullptr) *done = static_cast<uint16_t>(got);
    return 0;
  }
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (!file->readable()) return dos_error::kAccessDenied;
  uint16_t total = 0;
  // Repeats until the count is met or the file ends. An error after some bytes have arrived counts
  // as a short read, and only an error on the first piece is reported.
  while (total < count) {
    int64_t got = file->read(out + total, count - total);
    if (got < 0) {
      if (total == 0) return dos_error::kAccessDenied;
      break;
    }
    if (got == 0) break;
    total = static_cast<uint16_t>(total + got);
  }
  // Reading moves the file position too, so the digest is told, or it would place the next write
  // wrongly.
  if (file->written_digest)
    file->written_digest->moved_to(file->written_digest->position() + total);
  if (done != nullptr) *done = total;
  return 0;
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  const char* in = static_cast<const char*>(buffer);
  // Handles 1 to 3 all go to the screen and 4 to the printer. The full count is reported in each
  // case, as neither call returns a result.
  if (handle >= 1 && handle <= 4) {
    if (handle == 4)
      printer_write(in, count);
    else if (count > 0)
      console_write(in, count);  // the standard output, error and auxiliary streams
    if (done != nullptr) *done = count;
    return 0;
  }
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (!file->writable()) return dos_error::kAccessDenied;
  if (count == 0) {
    // A write of nothing sets the file's end at the current position.
    if (file->region_offset() != 0) return dos_error::kAccessDenied;
    // A seek of 0 from the current position only asks where it is. At position 100 a 300-byte file
    // is cut to 100 bytes, while a 50-byte file is extended to 100.
    int64_t position = file->seek(0, 1);
    if (position < 0 || ftruncate(file->host_fd(), position) != 0) return dos_error::kWriteFault;
    if (file->written_digest) file->written_digest->cut();
    if (done != nullptr) *done = 0;
    return 0;
  }
  uint16_t total = 0;
  while (total < count) {
    int64_t put = file->write(in + total, count - total);
    if (put < 0) {
      // A full disk is reported as success with a short count: if 600 of 1000 bytes fit, the
      // result is 0 and done is 600. Callers must compare done with count.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // a full disk: short count
      if (total == 0) return dos_error::kAccessDenied;
      break;
    }
    if (put == 0) break;
    // Takes just the bytes the file accepted, and must run before total advances, because in +
    // total still marks the start of this piece.
    if (file->written_digest) file->written_digest->wrote(in + total, static_cast<size_t>(put));
    total = static_cast<uint16_t>(total + put);
  }
  if (done != nullptr) *done = total;
  return 0;
}

// Offset FFFFFFF0h is 4294967280 from the start, but 16 bytes back from the current position or
// the end. The result has to fit the 32-bit position that is returned.
uint16_t dos_seek(uint16_t handle, uint32_t offset, uint8_t origin, uint32_t* position) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  if (origin > 2) return 0x01;  // invalid function
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  // From the start the offset is unsigned; from the position or the end it is signed.
  int64_t distance = origin == 0 ? static_cast<int64_t>(offset)
                                 : static_cast<int64_t>(static_cast<int32_t>(offset));
  int64_t result = file->seek(distance, origin);
  if (result < 0 || result > 0xFFFFFFFFll) return dos_error::kSeekError;
  if (file->written_digest) file->written_digest->moved_to(static_cast<uint64_t>(result));
  if (position != nullptr) *position = static_cast<uint32_t>(result);
  return 0;
}

uint16_t dos_delete(const char* path) {
  deliver_signals();
  Target target;
  if (uint16_t error = resolve(path, &target)) return error;
  if (target.parts.empty()) return dos_error::kAccessDenied;
  if (!target.local)
    return server_on(target.connection)->dos_delete(target.volume, server_path(target));
  std::string dir, last, dos_last;
  std::vector<std::string> resolved;
  if (uint16_t error = resolve_local(target, &dir, &last, &dos_last, &resolved)) return error;
  if (last.empty()) return dos_error::kFileNotFound;
  std::string host = join_host(dir, last);
  struct stat st;
  // lstat looks at a symbolic link itself, as unlink does, so a link to a directory can be deleted
  // while a real directory is refused.
  if (lstat(host.c_str(), &st) != 0) return dos_error::kFileNotFound;
  if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
  if (unlink(host.c_str()) != 0) return errno_to_dos(errno);
  dos::note_deleted(dir, last);
  return 0;
}

uint16_t dos_commit(uint16_t handle) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  if (handle < HandleTable::kFirstFileHandle) return 0;
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  // The file's own hook, where set, runs ahead of both syncs, and its failure stops the commit
  // before anything is synced.
  if (file->before_commit && file->before_commit() != 0) return dos_error::kWriteFault;
  // The file system first, whatever kind of open file this is (the log's
  // record must be on stable storage before the server file is marked, and
  // not before the archive files it names), then the file itself.
  if (syncfs(file->host_fd()) != 0) return dos_error::kWriteFault;
  if (file->commit() != 0) return dos_error::kWriteFault;
  return 0;
}

}  // namespace kestrix
