// End-to-end harness: a temporary workstation on disk, Macintosh files on its
// volumes, a runner for the built programs and readers of what they leave.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace e2e {

// ---- Files on the host ----

using test_support::host_exists;
using test_support::make_host_dirs;
using test_support::read_host_file;
using test_support::write_host_file;
// Sets a host file's modification and access times (no symlinks followed).
bool set_host_times(const std::string& path, time_t modified, time_t accessed);
// A UTC time.
time_t utc(int year, int month, int day, int hour, int minute, int second);
// Every regular file below a directory (relative path -> bytes), sidecars included.
std::map<std::string, std::string> snapshot_tree(const std::string& dir);

// ---- Macintosh files (host file, extended attributes, "._" file) ----

using FinderInfo = std::array<uint8_t, 32>;

// Finder info with a type, a creator (4 characters each) and the Finder flags
// (bytes 8 and 9, big-endian).
FinderInfo finder_info(const std::string& type, const std::string& creator, uint16_t flags = 0);

struct MacFile {
  std::string data;
  std::string resource;
  FinderInfo finder{};
  bool with_sidecar = true;  // false: a plain host file (no Macintosh data at all)
  // true: the Macintosh data is written here, as Samba keeps it (the 402-byte
  // metadata attribute, a two-entry "._" file for a resource fork); false:
  // by the file server's maker.
  bool own_sidecar = false;
};

// Writes host_dir/host_name (the UTF-8 long name) and its Macintosh data.
bool write_mac_file(const std::string& host_dir, const std::string& host_name, const MacFile& file);
// Reads the data fork, the Finder info (metadata attribute, else the AfpInfo
// stream attribute, else a "._" file of another layout than Samba's) and the
// resource fork ("._" entry 2), by its own reading of the formats; nullopt
// when the host file is missing or a container cannot be parsed.
std::optional<MacFile> read_mac_file(const std::string& host_dir, const std::string& host_name);
// The creation time the file system keeps for a host file (its birth time),
// else its modification time.
time_t birth_time(const std::string& path);
// An extended attribute of a host file (not following links); nullopt when
// it is not there.
std::optional<std::string> read_attribute(const std::string& path, const std::string& name);
bool write_attribute(const std::string& path, const std::string& name, const std::string& value);
// What Samba writes: its 402-byte metadata attribute for a Finder info (no
// dates), its "._" file for a resource fork.
std::string samba_metadata(const FinderInfo& finder);
std::string samba_sidecar(const std::string& resource);

// ---- The workstation file ----

struct VolumeDef {
  std::string name;
  std::string host_dir;
  std::string free_limit;        // empty: no cap
  bool metadata_stream = false;  // new files' Finder info in the AfpInfo stream
  bool sidecar_only = false;     // every blob in "._" files
  // The share's three fruit settings, written as volume_forms when set:
  // resource "file" or "stream", metadata "netatalk" or "stream", encoding
  // "native" or "private".
  std::string resource = "";
  std::string metadata = "";
  std::string encoding = "";
};

struct ServerDef {
  std::string name;
  std::vector<VolumeDef> volumes;
  bool mac = true;
};

struct DriveDef {
  std::string mapping;     // server drive: "FS1/SYS:PUBLIC"
  std::string local_root;  // local drive: host directory
  std::string free_limit;  // local drive: cap on the free space
};

struct WorkstationDef {
  std::string shell_version = "3.0";
  std::string user = "SUPERVISOR";
  char current_drive = 'F';
  std::string printer;
  std::vector<ServerDef> servers;
  std::map<char, DriveDef> drives;

  std::string to_toml() const;
  VolumeDef* volume(const std::string& server, const std::string& volume);
  ServerDef* server(const std::string& name);
};

// ---- Running the programs ----

// One step of a scripted session: wait until `wait_for` has appeared on
// standard output (after what the earlier steps waited for), then write keys,
// send a signal, and/or close standard input.
struct Step {
  std::string wait_for;
  std::string keys;
  int signal = 0;
  bool close_stdin = false;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;      // exit status, or -1 when ended by a signal
  int term_signal = 0;  // the signal that ended it
  bool timed_out = false;
  bool steps_done = true;  // every step's text appeared
  time_t started = 0;
  time_t ended = 0;
  // The transcript with the date line ("Executed on ...") replaced by
  // "Executed on <date>\n" when it shows a minute of the run (in UTC).
  std::string transcript() const;
};

struct RunSpec {
  std::string binary;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;  // the whole environment besides PATH and sanitizers
  std::string keys;                        // written at once when there are no steps
  std::vector<Step> steps;                 // else: the script; stdin closed after the last
};

RunResult run_program(const RunSpec& spec);

// ---- The archive log ----

// Record kinds (byte 0 of a record) and the archive-needed attribute bit, as
// the log and the server lay them out; the harness reads both on its own,
// without the system's definitions.
constexpr uint8_t kDirectoryRecord = 0x00;
constexpr uint8_t kFileRecord = 0x01;
constexpr uint8_t kTextRecord = 0xFF;
constexpr uint8_t kArchiveNeeded = 0x20;

struct LogFileRecord {
  std::string dos_name;
  std::string long_name;
  std::string archive_name;
  uint32_t data_fork_length = 0;
  uint32_t resource_fork_length = 0;
  FinderInfo finder{};
  uint8_t attributes = 0;
  uint8_t extended_attributes = 0;
  uint16_t creation_date = 0;
  uint16_t last_access_date = 0;
  uint32_t last_update = 0;
  uint32_t archived_at = 0;
  bool reserved_zero = true;
  bool fields_terminated = true;  // every text field ends in NUL inside its width
};

struct LogEntry {
  uint8_t kind = 0;
  std::string text;  // directory or text record: the text from byte 1 up to its NUL
  LogFileRecord file;
  std::string raw;  // the 128 bytes
};

struct ParsedLog {
  std::vector<LogEntry> records;
  std::string tail;  // a final piece shorter than 128 bytes
};

ParsedLog parse_log(const std::string& bytes);
std::string make_file_record(const LogFileRecord& fields);
std::string make_text_record(uint8_t kind, const std::string& text);

uint32_t pack_date_time(int year, int month, int day, int hour, int minute, int second);
// PackedDateTime of a host time in the local time zone (TZ).
uint32_t packed_from_time(time_t t);

// ---- The temporary workstation ----

// A temporary tree (temp_tree.h) with the default layout: servers FS1
// (volumes SYS and VOL2) and FS2 (SYS), a local drive C, drive F mapped to
// FS1/SYS: and current, shell 3.0, SUPERVISOR, printer file "printer.prn" in
// the root; the workstation file is written before each run.
class TempWorkstation : public test_support::TempTree {
 public:
  TempWorkstation();
  // The host directory of a volume ("FS1", "SYS").
  std::string volume_dir(const std::string& server, const std::string& volume);
  std::string config_path() const { return path("workstation.toml"); }
  std::string printer_path() const { return path("printer.prn"); }

  WorkstationDef def;

  // Host directory below a volume (created), e.g. dir("FS1", "SYS", "PUBLIC/MAC").
  std::string dir(const std::string& server, const std::string& volume, const std::string& below);
  bool put(const std::string& host_dir, const std::string& host_name, const MacFile& file);

  void write_config();
  std::map<std::string, std::string> environment() const;
  RunResult brenlow(const std::vector<std::string>& args, const std::string& keys = "x");
  RunResult brenlow_steps(const std::vector<std::string>& args, const std::vector<Step>& steps);
  RunResult kestrix(const std::vector<std::string>& args);
  std::string cwd;  // where the programs run; the root when empty
  // false: no workstation file at all (the stand-in's embedded default).
  bool use_config = true;

 private:
  // A run of a binary here, the workstation file written first.
  RunSpec spec(const char* binary, const std::vector<std::string>& args);
};

// What the server shows of one file (through the stand-in's file server).
struct ServerView {
  std::string dos_name;
  std::string long_name;  // Mac Roman
  bool directory = false;
  FinderInfo finder{};
  uint64_t data_fork_length = 0;
  uint64_t resource_fork_length = 0;
  uint8_t attributes = 0;
  uint32_t last_update = 0;
  uint32_t archived_at = 0;
};

// The Macintosh view of a server directory ("SYS:PUBLIC/MAC") of a server of
// the workstation; empty with *error set on failure.
std::vector<ServerView> server_listing(const WorkstationDef& def, const std::string& server,
                                       const std::string& volume_path, std::string* error);
const ServerView* find_entry(const std::vector<ServerView>& entries, const std::string& dos_name);

// ---- Transcript pieces ----

extern const char kBanner[];
extern const char kUsage[];  // banner, usage text and example
extern const char kAbnormal[];
// Banner, run description, date line, start prompt and its two line ends.
std::string prelude(const std::string& description);
// "NAME\n----\n"
std::string heading(const std::string& spec);
std::string name_line(const std::string& dos_name);  // "%-13s\n"
// The summary lines of an archive and of a restore run.
std::string archived_summary(int archived);
std::string restored_summary(int restored);
// "SPEC/NAME archived on MM/DD/YYYY HH:MM:SS " for a file record.
std::string restore_line(const std::string& spec, const LogFileRecord& f);

// n bytes of a pattern that starts from seed (for forks whose bytes are compared).
std::string pattern_bytes(size_t n, char seed);

}  // namespace e2e
