// The digest of an archive file, asked before it is closed: what was written
// into it, hashed as it went in (or read back once from the page cache).
#include "platform/console/host_console.h"
#include "platform/dos/dos.h"
#include "platform/handles/written_digest.h"
#include "platform/shell/shell_state.h"

namespace kestrix {

uint16_t file_digest(uint16_t handle, uint8_t digest[16]) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr || handle < HandleTable::kFirstFileHandle) return dos_error::kInvalidHandle;
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  const int result = file->written_digest ? file->written_digest->digest(file, digest)
                                          : digest_of_file(file, digest);
  return result == 0 ? 0 : 0x1E;  // read fault
}

}  // namespace kestrix
