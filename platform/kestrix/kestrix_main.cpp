// kestrix: the stand-in's own helper (the workstation, a server directory,
// making Macintosh files, recovering the volumes after a power cut, and looking
// into, checking and carrying an archive).
#include <cstdio>
#include <cstring>

#include "platform/kestrix/commands.h"

#ifndef KESTRIX_VERSION
// Used when the build defines no version. A definition from the build must be a string, since
// --version prints it with %s.
#define KESTRIX_VERSION "unknown"
#endif

namespace {

// The caller picks the stream: stdout when help was asked for, stderr after a mistake, so that
// piped output never has usage text mixed in by an error.
void usage(std::FILE* out) {
  std::fputs(
      "usage: kestrix status              show the workstation: servers, volumes, drives\n"
      "       kestrix dir [--json] PATH   show a server directory as the file server does\n"
      "       kestrix put HOSTDIR LONGNAME [--data FILE|--data-text TEXT] [--rsrc FILE]\n"
      "                   [--type TTTT] [--creator CCCC] [--flags HEX] [--sidecar-only]\n"
      "       kestrix log ARCHIVE [DIRECTORY [PATTERN]] [--json]\n"
      "                                   list what an archive's log holds, in log order\n"
      "       kestrix verify ARCHIVE [--data]\n"
      "                                   check an archive: log, archive files, names file\n"
      "       kestrix export ARCHIVE OUT.tar [DIRECTORY [PATTERN]]\n"
      "                                   the newest version of each file as a tar for macOS\n"
      "       kestrix recover [VOLUME...] carry out or discard what ended runs left\n"
      "                   (journals, temporary files) on the volumes (all: none named)\n"
      "       kestrix --help | -h         this text\n"
      "       kestrix --version           the version\n"
      "ARCHIVE is a host directory or a workstation path (sys:archive, c:/backup).\n",
      out);
}

}  // namespace

// Picks the subcommand by an exact match on the first argument and returns its result as the exit
// status. Each one gets the arguments shifted by one, so its argv[0] is its own name: for "kestrix
// dir --json f:mac" command_dir sees argc 3 and "--json" in argv[1]. A new subcommand needs a line
// here, a declaration in commands.h and its usage text.
int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "status") == 0) return kestrix::command_status(argc - 1, argv + 1);
  if (std::strcmp(command, "dir") == 0) return kestrix::command_dir(argc - 1, argv + 1);
  if (std::strcmp(command, "put") == 0) return kestrix::command_put(argc - 1, argv + 1);
  if (std::strcmp(command, "recover") == 0) return kestrix::command_recover(argc - 1, argv + 1);
  if (std::strcmp(command, "log") == 0) return kestrix::command_log(argc - 1, argv + 1);
  if (std::strcmp(command, "verify") == 0) return kestrix::command_verify(argc - 1, argv + 1);
  if (std::strcmp(command, "export") == 0) return kestrix::command_export(argc - 1, argv + 1);
  if (std::strcmp(command, "help") == 0 || std::strcmp(command, "--help") == 0 ||
      std::strcmp(command, "-h") == 0) {
    // Help that was asked for is a success, unlike the same text after a wrong call.
    usage(stdout);
    return 0;
  }
  if (std::strcmp(command, "--version") == 0) {
    std::printf("kestrix %s\n", KESTRIX_VERSION);
    return 0;
  }
  // The unknown word is named before the usage text; status 2 is the same as for a missing
  // command.
  std::fprintf(stderr, "kestrix: unknown command \"%s\"\n", command);
  usage(stderr);
  return 2;
}
