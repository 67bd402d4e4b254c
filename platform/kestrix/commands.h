// The subcommands of the kestrix helper.
#pragma once

namespace kestrix {

// kestrix status: the workstation (servers, volumes, drives, user, shell version, origin).
int command_status(int argc, char** argv);
// kestrix dir PATH: a server directory as the file server shows it.
int command_dir(int argc, char** argv);
// kestrix put ...: makes a Macintosh file (forks, Finder info, long name) in a host directory.
int command_put(int argc, char** argv);
// kestrix log ARCHIVE [DIRECTORY [PATTERN]] [--json]: what an archive log holds.
int command_log(int argc, char** argv);
// kestrix verify ARCHIVE [--data]: the checks of an archive directory.
int command_verify(int argc, char** argv);
// kestrix export ARCHIVE OUT.tar [DIRECTORY [PATTERN]]: the newest versions as a tar for macOS.
int command_export(int argc, char** argv);
// kestrix recover [VOLUME...]: carries out or discards what ended runs left on the volumes.
int command_recover(int argc, char** argv);

}  // namespace kestrix
