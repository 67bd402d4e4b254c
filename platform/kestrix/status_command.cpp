// kestrix status: what the workstation shell knows at start.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/kestrix/commands.h"
#include "platform/server/file_server.h"
#include "platform/shell/shell_state.h"
#include "platform/standin/standin.h"
#include "platform/workstation/workstation.h"

namespace kestrix {
namespace {

// Uses the largest unit that divides the size exactly, so nothing is rounded: 1610612736 is no
// whole number of G and becomes "1536M", while 1500 fits no unit and stays "1500". Zero falls
// through to "0".
std::string size_text(uint64_t bytes) {
  const char* units[] = {"G", "M", "K"};
  const uint64_t sizes[] = {1ull << 30, 1ull << 20, 1ull << 10};
  for (int i = 0; i < 3; ++i)
    if (bytes >= sizes[i] && bytes % sizes[i] == 0)
      return std::to_string(bytes / sizes[i]) + units[i];
  return std::to_string(bytes);
}

// Ten bytes as eight hex digits, a colon and twelve more: 21 characters, which fit in text with
// the ending null. The slot counts from 0, unlike the connection number printed beside it.
std::string address_text(int slot, const std::string& name) {
  uint8_t address[10];
  server_address(slot, name, address);
  char text[32];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X", address[0],
                address[1], address[2], address[3], address[4], address[5], address[6], address[7],
                address[8], address[9]);
  return text;
}

}  // namespace

// Prints the configuration first and only then tries to start the workstation, so the report is
// there to read even when the start fails. Returns 2 for a stray argument, 1 when the
// configuration does not load or the start fails, else 0.
int command_status(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    std::fprintf(stderr, "usage: kestrix status\n");
    return 2;
  }
  WorkstationConfig config;
  std::string error;
  if (!load_workstation(&config, &error)) {
    std::fprintf(stderr, "kestrix: %s\n", error.c_str());
    return 1;
  }
  // With no shell configured the major and minor numbers are not shown; the text says what a
  // program asking for the version reads instead.
  std::string version = config.has_shell ? std::to_string(config.shell_major) + "." +
                                               std::to_string(config.shell_minor)
                                         : std::string("none (no shell answers; reads 0.0)");
  std::printf("Workstation    %s\n", config.origin.c_str());
  std::printf("User           %s\n", config.user.c_str());
  std::printf("Shell version  %s\n", version.c_str());
  std::printf("Current drive  %c:\n", config.current_drive);
  std::printf("Printer        %s\n", config.printer.c_str());

  std::printf("\nServers\n");
  if (config.servers.empty()) std::printf("  (none)\n");
  // Taken over the volumes of every server, so the columns line up from one server to the next; 6
  // is the least width.
  size_t volume_width = 6;
  for (auto& server : config.servers)
    for (auto& volume : server.volumes) volume_width = std::max(volume_width, volume.first.size());
  for (size_t slot = 0; slot < config.servers.size(); ++slot) {
    const ServerConfig& server = config.servers[slot];
    std::printf("  connection %zu  %-20s address %s%s\n", slot + 1, server.name.c_str(),
                address_text(static_cast<int>(slot), server.name).c_str(),
                server.mac ? "" : "  (no Macintosh file services)");
    // The connection number is the slot plus one, as in the line printed above. The FileServer
    // lives for one pass of the loop and is only asked about the forms of this server's volumes.
    ServerIdentity identity;
    identity.connection = static_cast<uint8_t>(slot + 1);
    FileServer file_server(server, identity);
    for (auto& [volume, host] : server.volumes) {
      std::string limit;
      // A volume without an entry in free_limit has no limit, and its line gets no note.
      auto found = server.free_limit.find(volume);
      if (found != server.free_limit.end())
        limit = "  (free space at most " + size_text(found->second) + ")";
      std::printf("      %-*s  %s%s\n", static_cast<int>(volume_width), (volume + ":").c_str(),
                  host.c_str(), limit.c_str());
      // The empty name padded to volume_width sets this line under the host path.
      std::printf("      %-*s  Macintosh data: %s\n", static_cast<int>(volume_width), "",
                  file_server.storage_form(volume).c_str());
      std::printf("      %-*s  share form: %s\n", static_cast<int>(volume_width), "",
                  file_server.share_form(volume).c_str());
      for (const std::string& mismatch : file_server.form_mismatches(volume))
        std::printf("      %-*s  the form looks wrong: %s\n", static_cast<int>(volume_width), "",
                    mismatch.c_str());
    }
  }

  std::printf("\nDrives\n");
  if (config.drives.empty()) std::printf("  (none)\n");
  for (auto& [letter, drive] : config.drives) {
    std::string limit;
    // UINT64_MAX stands for no limit. Only local drives show one here; a server volume's limit is
    // in the list above.
    if (drive.local && drive.free_limit != UINT64_MAX)
      limit = "  (free space at most " + size_text(drive.free_limit) + ")";
    if (drive.local)
      std::printf("  %c:  local   %s%s\n", letter, drive.host_root.c_str(), limit.c_str());
    else
      std::printf("  %c:  server  %s/%s:%s\n", letter, drive.server.c_str(), drive.volume.c_str(),
                  drive.path.c_str());
  }
  // The file may read well and still not start (a drive's directory missing on its volume).
  if (!start_standin_with(config, &error)) {
    // stdout may be buffered, as when it goes to a pipe; flushing it keeps the report ahead of the
    // error on stderr.
    std::fflush(stdout);
    std::fprintf(stderr, "kestrix: the workstation cannot start: %s\n", error.c_str());
    return 1;
  }
  // The start was only a trial, so it is undone at once.
  stop_standin();
  return 0;
}

}  // namespace kestrix
