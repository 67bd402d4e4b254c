// kestrix: the stand-in's own helper (the workstation, a server directory,
// making Macintosh files, recovering the volumes after a power cut).
#include <cstdio>
#include <cstring>

#include "platform/kestrix/commands.h"

namespace {

void usage() {
  std::fputs(
      "usage: kestrix status              show the workstation: servers, volumes, drives\n"
      "       kestrix dir [--json] PATH   show a server directory as the file server does\n"
      "       kestrix put HOSTDIR LONGNAME [--data FILE|--data-text TEXT] [--rsrc FILE]\n"
      "                   [--type TTTT] [--creator CCCC] [--flags HEX] [--sidecar-only]\n"
      "       kestrix recover [VOLUME...] carry out or discard what ended runs left\n"
      "                   (journals, temporary files) on the volumes (all: none named)\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "status") == 0) return kestrix::command_status(argc - 1, argv + 1);
  if (std::strcmp(command, "dir") == 0) return kestrix::command_dir(argc - 1, argv + 1);
  if (std::strcmp(command, "put") == 0) return kestrix::command_put(argc - 1, argv + 1);
  if (std::strcmp(command, "recover") == 0) return kestrix::command_recover(argc - 1, argv + 1);
  if (std::strcmp(command, "help") == 0 || std::strcmp(command, "--help") == 0) {
    usage();
    return 0;
  }
  std::fprintf(stderr, "kestrix: unknown command \"%s\"\n", command);
  usage();
  return 2;
}
