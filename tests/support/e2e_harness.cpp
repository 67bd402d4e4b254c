/*
 * Builds throwaway server volumes and Macintosh files on the host, runs the programs under test
 * against them, and decodes what they print and log. A TempWorkstation holds the setup in def;
 * spec() writes it out as TOML just before a run, so changes to def count if made before that
 * call. run_program then forks the binary with a bare environment, feeds it keys or steps, and
 * gathers its output in a RunResult. Tests can check that against the transcript pieces at the
 * end, and the volumes through read_mac_file, parse_log or server_listing.
 */
#include "e2e_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/server/file_server.h"
#include "platform/server/mac_file_maker.h"
#include "platform/workstation/workstation.h"

namespace e2e {

namespace fs = std::filesystem;

// ---- Files on the host ----

bool set_host_times(const std::string& path, time_t modified, time_t accessed) {
  // utimensat takes the access time first and the modification time second, the reverse of this
  // function's parameters. With AT_SYMLINK_NOFOLLOW a symbolic link gets the times itself, not its
  // target.
  struct timespec times[2];
  times[0].tv_sec = accessed;
  times[0].tv_nsec = 0;
  times[1].tv_sec = modified;
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

time_t utc(int year, int month, int day, int hour, int minute, int second) {
  // struct tm counts years from 1900 and months from 0, so March 1995 becomes 95 and 2. timegm
  // reads the fields as UTC whatever TZ says.
  struct tm when = {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return timegm(&when);
}

std::map<std::string, std::string> snapshot_tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code error;
  // The error_code forms keep the walk from throwing: an error ends it, and what was gathered so
  // far is returned. Directories get no entry of their own, so an empty one leaves no trace in the
  // snapshot.
  for (auto it = fs::recursive_directory_iterator(
           dir, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) {
      auto bytes = read_host_file(it->path().string());
      // A file that can't be read still gets its key, with a marker for contents, so it isn't
      // mistaken for a missing one.
      files[fs::relative(it->path(), dir).string()] = bytes.value_or("<unreadable>");
    }
  }
  return files;
}

// ---- Macintosh files ----

static void put_be32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

static uint32_t get_be32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  // The cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise be
  // sign-extended and set the higher bits. The caller must have checked that four bytes exist at
  // this offset.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

FinderInfo finder_info(const std::string& type, const std::string& creator, uint16_t flags) {
  FinderInfo info{};
  // Type goes to bytes 0-3, creator to 4-7 and the flags to 8-9, high byte first, so flags 0x0100
  // gives 1 then 0. Codes shorter than four characters leave zeros behind them, and longer ones
  // are cut.
  for (size_t i = 0; i < 4 && i < type.size(); ++i) info[i] = static_cast<uint8_t>(type[i]);
  for (size_t i = 0; i < 4 && i < creator.size(); ++i)
    info[4 + i] = static_cast<uint8_t>(creator[i]);
  info[8] = static_cast<uint8_t>(flags >> 8);
  info[9] = static_cast<uint8_t>(flags);
  return info;
}

// The bytes of an entry of an AppleDouble container; nullopt when it is none.
static std::optional<std::string> appledouble_entry(const std::string& s, uint32_t wanted) {
  // The size test must come first, as it covers the reads of the magic, the version and the entry
  // count, which together with 16 filler bytes make up the 26-byte header.
  if (s.size() < 26 || get_be32(s, 0) != 0x00051607 || get_be32(s, 4) != 0x00020000)
    return std::nullopt;
  size_t count = (static_cast<uint8_t>(s[24]) << 8) | static_cast<uint8_t>(s[25]);
  // Each table entry takes 12 bytes, so two entries need 26 + 24 = 50 bytes before their fields
  // can be read.
  if (26 + count * 12 > s.size()) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    uint32_t id = get_be32(s, 26 + i * 12);
    uint32_t offset = get_be32(s, 30 + i * 12);
    uint32_t length = get_be32(s, 34 + i * 12);
    // The sum is made in 64 bits, since an offset near 4 GiB plus a length could wrap in 32 bits
    // and pass the test. Entries behind the wanted one aren't checked.
    if (static_cast<uint64_t>(offset) + length > s.size()) return std::nullopt;
    if (id == wanted) return s.substr(offset, length);
  }
  // A well-formed container without the entry gives an empty string, which read_mac_file tells
  // apart from nullopt, its sign of a malformed one.
  return std::string();
}

time_t birth_time(const std::string& path) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) {
    return 0;
  }
  // Not every file system records a birth time; the mask tells whether this one did, and the
  // modification time stands in when it didn't.
  return (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
}

std::optional<std::string> read_attribute(const std::string& path, const std::string& name) {
  char buffer[65536];
  // A value larger than the buffer makes the call fail, so it comes back as nullopt just like a
  // missing attribute. An empty attribute gives an empty string.
  ssize_t n = lgetxattr(path.c_str(), name.c_str(), buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

bool write_attribute(const std::string& path, const std::string& name, const std::string& value) {
  return lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::string samba_metadata(const FinderInfo& finder) {
  // Eight entries: comment (room to 354), dates, Finder info, AFP file
  // info, and Netatalk's four private ones, as Samba lays them out.
  std::string blob;
  put_be32(&blob, 0x00051607);
  put_be32(&blob, 0x00020000);
  blob.append(16, '\0');
  blob.push_back(0);
  blob.push_back(8);
  // Each row is id, offset, length. The header and eight entries end at 26 + 8 * 12 = 122, where
  // the Finder info starts; its 32 bytes end at 154, where the empty comment has its 200 bytes of
  // room up to 354.
  const uint32_t table[8][3] = {{4, 154, 0},          {8, 354, 16},         {9, 122, 32},
                                {14, 370, 4},         {0x80444556, 374, 0}, {0x80494E4F, 382, 0},
                                {0x8053594E, 390, 0}, {0x8053567E, 398, 0}};
  for (const auto& e : table) {
    for (uint32_t v : e) put_be32(&blob, v);
  }
  // The data area must exist before the Finder info and dates are copied to their fixed offsets
  // below.
  blob.resize(402, '\0');
  std::memcpy(&blob[122], finder.data(), 32);
  // AppleDouble counts dates as signed seconds from the year 2000, and the lowest value means the
  // date is unknown. The four dates are stored high byte first, as 80 00 00 00.
  const uint32_t never = 0x80000000;
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < 4; ++b) blob[354 + 4 * k + b] = static_cast<char>(never >> (24 - 8 * b));
  }
  return blob;
}

std::string samba_sidecar(const std::string& resource) {
  std::string out;
  put_be32(&out, 0x00051607);
  put_be32(&out, 0x00020000);
  out += "Netatalk        ";
  out.push_back(0);
  out.push_back(2);
  // The table gives the resource fork (id 2) first, though its bytes come last: header and table
  // end at 26 + 24 = 0x32, the 32 bytes of Finder info follow, and the fork starts at 0x52.
  put_be32(&out, 2);
  put_be32(&out, 0x52);
  put_be32(&out, static_cast<uint32_t>(resource.size()));
  put_be32(&out, 9);
  put_be32(&out, 0x32);
  put_be32(&out, 32);
  // This fills the Finder info with zeros; the real one is kept in the metadata attribute, which
  // is why read_mac_file doesn't take it from a two-entry sidecar.
  out.resize(0x52, '\0');
  return out + resource;
}

bool write_mac_file(const std::string& host_dir, const std::string& host_name,
                    const MacFile& file) {
  // Three routes: the product's own writer by default, Samba's layout when own_sidecar is set, and
  // the bare data fork when with_sidecar is false, in which case the resource fork and Finder info
  // are not stored. A failure after the data fork is written in the Samba route leaves that file
  // in place.
  if (file.with_sidecar && !file.own_sidecar) {
    std::string error;
    return kestrix::write_mac_file(host_dir, host_name, file.data, file.resource,
                                   file.finder.data(), false, &error);
  }
  const std::string path = host_dir + "/" + host_name;
  if (!write_host_file(path, file.data)) return false;
  if (!file.with_sidecar) return true;
  // As Samba keeps a file a Mac client wrote: the Finder info in the
  // metadata attribute, the resource fork (when there is one) in "._".
  if (!write_attribute(path, "user.org.netatalk.Metadata", samba_metadata(file.finder))) {
    return false;
  }
  if (file.resource.empty()) return true;
  return write_host_file(host_dir + "/._" + host_name, samba_sidecar(file.resource));
}

std::optional<MacFile> read_mac_file(const std::string& host_dir, const std::string& host_name) {
  const std::string path = host_dir + "/" + host_name;
  auto data = read_host_file(path);
  if (!data) return std::nullopt;
  MacFile file;
  file.data = *data;
  auto metadata = read_attribute(path, "user.org.netatalk.Metadata");
  auto afp_info = read_attribute(path, "user.DosStream.AFP_AfpInfo:$DATA");
  auto sidecar = read_host_file(host_dir + "/._" + host_name);
  // Despite its name this is also true when just one of the two attributes was found and there is
  // no "._" file.
  file.with_sidecar = metadata || afp_info || sidecar;
  bool have_finder = false;
  // Finder info is taken from the first source that has it: the metadata attribute, then the
  // AfpInfo stream, then the sidecar. A metadata attribute that isn't AppleDouble fails the whole
  // read, while one lacking a full Finder entry lets the next source be tried.
  if (metadata) {
    auto finder = appledouble_entry(*metadata, 9);
    if (!finder) return std::nullopt;
    if (finder->size() >= 32) {
      std::memcpy(file.finder.data(), finder->data(), 32);
      have_finder = true;
    }
  }
  // The Finder info lies at bytes 16-47, hence the 48-byte minimum. The explicit length 4 makes
  // the comparison include the zero byte after "AFP".
  if (!have_finder && afp_info && afp_info->size() >= 48 &&
      afp_info->compare(0, 4, "AFP\0", 4) == 0) {
    std::memcpy(file.finder.data(), afp_info->data() + 16, 32);
    have_finder = true;
  }
  if (sidecar) {
    // A result here also proves that the sidecar has at least 26 bytes, so its entry count at 24
    // and 25 can be read below.
    auto resource = appledouble_entry(*sidecar, 2);
    if (!resource) return std::nullopt;
    file.resource = *resource;
    // A "._" file of another layout than Samba's two entries holds the Finder info.
    size_t count =
        (static_cast<uint8_t>((*sidecar)[24]) << 8) | static_cast<uint8_t>((*sidecar)[25]);
    auto finder = appledouble_entry(*sidecar, 9);
    if (!have_finder && count != 2 && finder && finder->size() >= 32) {
      std::memcpy(file.finder.data(), finder->data(), 32);
    }
  }
  return file;
}

// ---- The workstation file ----

static std::string quoted(const std::string& text) {
  // Backslash and quote are escaped as a TOML basic string needs: a"b becomes "a\"b". Line breaks
  // are passed through as they are, so the text should hold none.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string WorkstationDef::to_toml() const {
  std::ostringstream out;
  // These keys must come before the first [[servers]] header, because TOML assigns a key to the
  // latest table header above it. For the same reason the per-server keys stay ahead of the next
  // header.
  out << "shell_version = " << quoted(shell_version) << "\n";
  out << "user = " << quoted(user) << "\n";
  out << "current_drive = " << quoted(std::string(1, current_drive)) << "\n";
  if (!printer.empty()) out << "printer = " << quoted(printer) << "\n";
  for (const ServerDef& server : servers) {
    out << "\n[[servers]]\nname = " << quoted(server.name) << "\nvolumes = { ";
    bool first = true;
    for (const VolumeDef& volume : server.volumes) {
      out << (first ? "" : ", ") << volume.name << " = " << quoted(volume.host_dir);
      first = false;
    }
    out << " }\n";
    if (!server.mac) out << "mac = false\n";
    // The list is gathered before anything is printed, so that the key is left out when no volume
    // has a limit. The flag lists and forms below work the same way. Volume names are written as
    // bare keys and must be valid as such.
    std::string limits;
    for (const VolumeDef& volume : server.volumes) {
      if (volume.free_limit.empty()) continue;
      limits += (limits.empty() ? "" : ", ") + volume.name + " = " + quoted(volume.free_limit);
    }
    if (!limits.empty()) out << "free_limit = { " << limits << " }\n";
    // The pointers to members let one loop write both flag lists: for each flag, the quoted names
    // of the volumes that have it set.
    for (const auto& [key, flag] : {std::pair{"metadata_stream", &VolumeDef::metadata_stream},
                                    std::pair{"sidecar_only", &VolumeDef::sidecar_only}}) {
      std::string names;
      for (const VolumeDef& volume : server.volumes) {
        if (volume.*flag) names += (names.empty() ? "" : ", ") + quoted(volume.name);
      }
      if (!names.empty()) out << key << " = [" << names << "]\n";
    }
    std::string forms;
    for (const VolumeDef& volume : server.volumes) {
      std::string form;
      for (const auto& [key, value] :
           {std::pair{"resource", &volume.resource}, std::pair{"metadata", &volume.metadata},
            std::pair{"encoding", &volume.encoding}}) {
        if (!value->empty())
          form += (form.empty() ? "" : ", ") + std::string(key) + " = " + quoted(*value);
      }
      if (!form.empty()) forms += (forms.empty() ? "" : ", ") + volume.name + " = { " + form + " }";
    }
    if (!forms.empty()) out << "volume_forms = { " << forms << " }\n";
  }
  out << "\n[drives]\n";
  for (const auto& [letter, drive] : drives) {
    out << letter << " = ";
    // A mapping wins over local_root, and a free limit is written just for local drives, which
    // then take the inline table form in place of a plain string.
    if (!drive.mapping.empty()) {
      out << quoted(drive.mapping) << "\n";
    } else if (drive.free_limit.empty()) {
      out << quoted(drive.local_root) << "\n";
    } else {
      out << "{ root = " << quoted(drive.local_root)
          << ", free_limit = " << quoted(drive.free_limit) << " }\n";
    }
  }
  return out.str();
}

VolumeDef* WorkstationDef::volume(const std::string& server_name, const std::string& name) {
  ServerDef* found = server(server_name);
  if (found == nullptr) return nullptr;
  // The pointer leads into the server's own vector, so a test can change the volume in place;
  // adding volumes or servers afterwards may invalidate it.
  for (VolumeDef& v : found->volumes)
    if (v.name == name) return &v;
  return nullptr;
}

ServerDef* WorkstationDef::server(const std::string& name) {
  for (ServerDef& s : servers)
    if (s.name == name) return &s;
  return nullptr;
}

// ---- Running the programs ----

static void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

static void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // The pipe is non-blocking, so a full one is waited on for up to 100 ms at a time and the
    // write resumes after the bytes already taken.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return;  // the program has gone
    done += static_cast<size_t>(n);
  }
}

RunResult run_program(const RunSpec& spec) {
  RunResult result;
  // A program that exits early would otherwise kill the test process at the next write to its
  // input; ignored, the signal turns into a write error that ends write_all. The setting stays in
  // force after this function returns.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;

  // The environment is built from nothing, so the caller's own variables can't sway a run; the
  // sanitizer options are passed on when set.
  std::vector<std::string> env_text;
  env_text.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(passed)) env_text.push_back(std::string(passed) + "=" + value);
  }
  for (const auto& [name, value] : spec.env) env_text.push_back(name + "=" + value);
  // Pointers are taken after the last string is added, since growth of the vector would move the
  // strings and leave them dangling. The same holds for argv.
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text;
  arg_text.push_back(spec.binary);
  arg_text.insert(arg_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Taken before the fork, with ended taken after the wait, so the two times bracket whatever
  // clock reading the program prints; transcript() relies on this.
  result.started = time(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must drop its copy of in_pipe[1] in particular: while it held that write end, it
    // would never see the end of its own input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    // An ignored signal and the signal mask both survive execve, so they are reset for the program
    // to start with default handling.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // _exit skips the exit handlers and stdio buffers copied from the test process. Status 126
    // marks a bad working directory and 127 a binary that couldn't be started.
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    execve(spec.binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // With the parent's copies of the write ends open, reading the output would never reach its end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  int in_fd = in_pipe[1];
  set_nonblocking(in_fd);
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);

  // Without steps the keys go in at once and the input is closed, so a program that asks for more
  // finds the end of input.
  if (spec.steps.empty()) {
    write_all(in_fd, spec.keys);
    close(in_fd);
    in_fd = -1;
  }

  size_t step = 0;
  size_t searched_from = 0;
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto run_steps = [&]() {
    while (step < spec.steps.size()) {
      const Step& s = spec.steps[step];
      // The search starts behind the previous match, so two steps waiting for the same prompt need
      // it to appear twice. An empty wait_for matches at once. Standard error isn't searched.
      size_t at = result.out.find(s.wait_for, searched_from);
      if (at == std::string::npos) return;
      searched_from = at + s.wait_for.size();
      if (!s.keys.empty() && in_fd >= 0) write_all(in_fd, s.keys);
      if (s.signal != 0) kill(pid, s.signal);
      if (s.close_stdin && in_fd >= 0) {
        close(in_fd);
        in_fd = -1;
      }
      ++step;
    }
    // Reached when the last step is done: the input is closed so that a program still reading
    // isn't left waiting.
    if (in_fd >= 0) {
      close(in_fd);
      in_fd = -1;
    }
  };
  // Called before the first read so that steps with an empty wait_for don't have to wait for
  // output.
  run_steps();
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // poll skips negative descriptors, so a stream that has ended no longer wakes the loop. The
    // 100 ms limit lets the deadline be checked even while the program is silent.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    poll(fds, 2, 100);
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? out_open : err_open;
      if (!open) continue;
      // Reads until the pipe is empty (EAGAIN) or at its end (0), so the steps are matched against
      // everything that has arrived.
      for (;;) {
        ssize_t n = read(i == 0 ? out_pipe[0] : err_pipe[0], buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
          continue;
        }
        if (n == 0) open = false;
        if (n < 0 && errno == EINTR) continue;
        break;
      }
    }
    run_steps();
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ended = time(nullptr);
  // Also true for a run without steps, as 0 equals 0.
  result.steps_done = step == spec.steps.size();
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A run killed at the deadline ends up here too, with timed_out set and SIGKILL as its signal.
    result.status = -1;
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

std::string RunResult::transcript() const {
  static const std::regex date_line(
      "Executed on (\\d\\d)/(\\d\\d)/(\\d{4}) at (\\d\\d):(\\d\\d)\n");
  std::smatch match;
  if (!std::regex_search(out, match, date_line)) return out;
  // The date is replaced when it names a minute within the run, and otherwise left standing so
  // that a wrong clock shows up in a comparison. Started at 12:00:59 and ended at 12:01:02, the
  // loop tries 12:00 and 12:01. UTC fits the TZ that environment() gives the programs.
  for (time_t t = started - started % 60; t <= ended; t += 60) {
    struct tm when;
    gmtime_r(&t, &when);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Executed on %02d/%02d/%04d at %02d:%02d\n",
                  when.tm_mon + 1, when.tm_mday, when.tm_year + 1900, when.tm_hour, when.tm_min);
    if (match.str(0) == expected) {
      return out.substr(0, static_cast<size_t>(match.position(0))) + "Executed on <date>\n" +
             out.substr(static_cast<size_t>(match.position(0) + match.length(0)));
    }
  }
  return out;
}

// ---- The archive log ----

static uint32_t get_le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
}

static uint16_t get_le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

static std::string field_text(const std::string& raw, size_t at, size_t width, bool* terminated) {
  std::string field = raw.substr(at, width);
  size_t nul = field.find('\0');
  // The flag is cleared here but not set elsewhere in this function, so a caller can start it at
  // true and pass it through several fields to learn whether all had their zero byte.
  if (nul == std::string::npos) {
    *terminated = false;
    return field;
  }
  return field.substr(0, nul);
}

ParsedLog parse_log(const std::string& bytes) {
  ParsedLog log;
  size_t at = 0;
  // Whole records are 128 bytes; a log of 300 bytes gives two records and a tail of 300 - 256 = 44
  // bytes.
  for (; at + 128 <= bytes.size(); at += 128) {
    LogEntry entry;
    entry.raw = bytes.substr(at, 128);
    entry.kind = static_cast<uint8_t>(entry.raw[0]);
    bool terminated = true;
    // The first byte picks the layout. The offsets must stay in step with make_file_record, which
    // writes the same fields. Other kinds are read as text, and a missing terminator isn't
    // reported for them.
    if (entry.kind == kFileRecord) {
      LogFileRecord& f = entry.file;
      f.dos_name = field_text(entry.raw, 1, 13, &terminated);
      f.long_name = field_text(entry.raw, 14, 33, &terminated);
      f.archive_name = field_text(entry.raw, 47, 13, &terminated);
      f.fields_terminated = terminated;
      f.data_fork_length = get_le32(entry.raw, 60);
      f.resource_fork_length = get_le32(entry.raw, 64);
      std::memcpy(f.finder.data(), entry.raw.data() + 68, 32);
      f.attributes = static_cast<uint8_t>(entry.raw[100]);
      f.extended_attributes = static_cast<uint8_t>(entry.raw[101]);
      f.creation_date = get_le16(entry.raw, 102);
      f.last_access_date = get_le16(entry.raw, 104);
      f.last_update = get_le32(entry.raw, 106);
      f.archived_at = get_le32(entry.raw, 110);
      f.reserved_zero = entry.raw.substr(114) == std::string(14, '\0');
    } else {
      entry.text = field_text(entry.raw, 1, 127, &terminated);
    }
    log.records.push_back(entry);
  }
  log.tail = bytes.substr(at);
  return log;
}

static void put_field(std::string* raw, size_t at, size_t width, const std::string& text) {
  // As many bytes are replaced as are put in, which keeps the record at 128. Text that fills the
  // width leaves no zero byte, so a 13-character dos_name parses back with fields_terminated
  // false.
  raw->replace(at, std::min(width, text.size()), text.substr(0, width));
}

static void put_le32(std::string* raw, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*raw)[at + i] = static_cast<char>(value >> (8 * i));
}

std::string make_file_record(const LogFileRecord& f) {
  std::string raw(128, '\0');
  raw[0] = static_cast<char>(kFileRecord);
  put_field(&raw, 1, 13, f.dos_name);
  put_field(&raw, 14, 33, f.long_name);
  put_field(&raw, 47, 13, f.archive_name);
  put_le32(&raw, 60, f.data_fork_length);
  put_le32(&raw, 64, f.resource_fork_length);
  std::memcpy(raw.data() + 68, f.finder.data(), 32);
  raw[100] = static_cast<char>(f.attributes);
  raw[101] = static_cast<char>(f.extended_attributes);
  raw[102] = static_cast<char>(f.creation_date);
  raw[103] = static_cast<char>(f.creation_date >> 8);
  raw[104] = static_cast<char>(f.last_access_date);
  raw[105] = static_cast<char>(f.last_access_date >> 8);
  put_le32(&raw, 106, f.last_update);
  put_le32(&raw, 110, f.archived_at);
  return raw;
}

std::string make_text_record(uint8_t kind, const std::string& text) {
  std::string raw(128, '\0');
  raw[0] = static_cast<char>(kind);
  put_field(&raw, 1, 127, text);
  return raw;
}

uint32_t pack_date_time(int year, int month, int day, int hour, int minute, int second) {
  // The DOS layout: seven bits of years since 1980, four of month, five of day, then hour, minute
  // and two-second units. 1 March 1995, 12:30:10 gives date 0x1E61 and time 0x63C5, together
  // 0x1E6163C5. An odd second is rounded down.
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

uint32_t packed_from_time(time_t t) {
  struct tm when;
  // This depends on TZ in the test process, which the TempWorkstation constructor sets to UTC to
  // match the programs it runs.
  localtime_r(&t, &when);
  return pack_date_time(when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour,
                        when.tm_min, when.tm_sec);
}

// ---- The temporary workstation ----

TempWorkstation::TempWorkstation() : TempTree("brenlow-e2e") {
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ, which localtime_r isn't required to do by itself.
  tzset();
  def.printer = printer_path();
  for (const char* d : {"fs1/sys", "fs1/vol2", "fs2/sys", "c", "xdg"}) make_dir(d);
  def.servers = {
      {"FS1", {{"SYS", path("fs1/sys"), ""}, {"VOL2", path("fs1/vol2"), ""}}, true},
      {"FS2", {{"SYS", path("fs2/sys"), ""}}, true},
  };
  def.drives['F'] = DriveDef{"FS1/SYS:", "", ""};
  def.drives['C'] = DriveDef{"", path("c"), ""};
}

std::string TempWorkstation::volume_dir(const std::string& server, const std::string& volume) {
  VolumeDef* v = def.volume(server, volume);
  return v != nullptr ? v->host_dir : std::string();
}

std::string TempWorkstation::dir(const std::string& server, const std::string& volume,
                                 const std::string& below) {
  // The server and volume must be ones that def holds, since volume_dir gives an empty path for
  // others. The directory is created if need be.
  std::string d = volume_dir(server, volume);
  if (!below.empty()) d += "/" + below;
  make_host_dirs(d);
  return d;
}

bool TempWorkstation::put(const std::string& host_dir, const std::string& host_name,
                          const MacFile& file) {
  return write_mac_file(host_dir, host_name, file);
}

void TempWorkstation::write_config() {
  write_workstation_file(def.to_toml());
}

std::map<std::string, std::string> TempWorkstation::environment() const {
  // HOME and XDG_CONFIG_HOME point into the temporary tree, keeping the user's own settings out of
  // the run. Clearing use_config hides the workstation file from the variable, though spec() still
  // writes it.
  std::map<std::string, std::string> env = {
      {"TZ", "UTC"}, {"HOME", root()}, {"XDG_CONFIG_HOME", path("xdg")}};
  if (use_config) env["KESTRIX_WORKSTATION"] = config_path();
  return env;
}

RunSpec TempWorkstation::spec(const char* binary, const std::vector<std::string>& args) {
  write_config();
  RunSpec spec;
  spec.binary = binary;
  spec.args = args;
  spec.cwd = cwd.empty() ? root() : cwd;
  spec.env = environment();
  return spec;
}

RunResult TempWorkstation::brenlow(const std::vector<std::string>& args, const std::string& keys) {
  RunSpec run = spec(BRENLOW_BINARY, args);
  run.keys = keys;
  return run_program(run);
}

RunResult TempWorkstation::brenlow_steps(const std::vector<std::string>& args,
                                         const std::vector<Step>& steps) {
  RunSpec run = spec(BRENLOW_BINARY, args);
  run.steps = steps;
  return run_program(run);
}

RunResult TempWorkstation::kestrix(const std::vector<std::string>& args) {
  return run_program(spec(KESTRIX_BINARY, args));
}

std::vector<ServerView> server_listing(const WorkstationDef& def, const std::string& server,
                                       const std::string& volume_path, std::string* error) {
  std::vector<ServerView> views;
  // The listing comes from a FileServer made in this process, not from a program run. The server's
  // place in def, counted from 1, serves as connection, address byte and station, so FS2 in the
  // default setup gets 2.
  for (size_t slot = 0; slot < def.servers.size(); ++slot) {
    const ServerDef& s = def.servers[slot];
    if (s.name != server) continue;
    kestrix::ServerConfig config;
    config.name = s.name;
    for (const VolumeDef& v : s.volumes) config.volumes.emplace_back(v.name, v.host_dir);
    config.mac = s.mac;
    kestrix::ServerIdentity identity;
    identity.connection = static_cast<uint8_t>(slot + 1);
    identity.address[3] = static_cast<uint8_t>(slot + 1);
    identity.user = def.user;
    identity.user_id = 1;
    identity.station = static_cast<uint8_t>(slot + 1);
    kestrix::FileServer file_server(config, identity);
    std::vector<kestrix::DirectoryEntry> entries;
    if (!file_server.list_directory(volume_path, &entries, error)) return views;
    for (const kestrix::DirectoryEntry& e : entries) {
      ServerView view;
      view.dos_name = e.dos_name;
      view.long_name = e.long_name;
      view.directory = e.directory;
      std::memcpy(view.finder.data(), e.finder_info, 32);
      view.data_fork_length = e.data_fork_length;
      view.resource_fork_length = e.resource_fork_length;
      view.attributes = e.attributes;
      view.last_update = e.last_update;
      view.archived_at = e.archived_at;
      views.push_back(view);
    }
    return views;
  }
  if (error != nullptr) *error = "no server " + server;
  return views;
}

const ServerView* find_entry(const std::vector<ServerView>& entries, const std::string& dos_name) {
  // The result points into the caller's vector and is good as long as that vector is neither
  // changed nor destroyed.
  for (const ServerView& e : entries)
    if (e.dos_name == dos_name) return &e;
  return nullptr;
}

// ---- Transcript pieces ----

const char kBanner[] = "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n";
const char kUsage[] =
    "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n"
    "Usage: brenlow directory_path OPERATOR archive_directory_path [OPTIONS]\n"
    "     OPERATOR: to (archive) | from (restore)\n"
    "     OPTIONS: confirm, print, subdirectory, touched (on archive only)\n"
    "\n"
    "for example... brenlow sys:public/*.dat to sys:archive print subdirectory\n\a";
const char kAbnormal[] = "Abnormal termination of Brenlow\n\a";

std::string prelude(const std::string& description) {
  // The placeholder is the one transcript() puts in, so this text is meant to be compared with a
  // transcript and not with the raw output.
  return std::string(kBanner) + description + "Executed on <date>\n" +
         "Press any key to begin...\n\n";
}

std::string heading(const std::string& spec) {
  return spec + "\n" + std::string(spec.size(), '-') + "\n";
}

std::string archived_summary(int archived) {
  return "Brenlow completed, " + std::to_string(archived) + " files archived\n\a";
}

std::string restored_summary(int restored) {
  return "Brenlow complete, " + std::to_string(restored) + " files restored\n\a";
}

std::string restore_line(const std::string& spec, const LogFileRecord& f) {
  // Undoes pack_date_time: 0x1E6163C5 prints as 03/01/1995 12:30:10. The line ends in a blank with
  // no newline.
  uint16_t date = static_cast<uint16_t>(f.archived_at >> 16);
  uint16_t time = static_cast<uint16_t>(f.archived_at);
  char line[200];
  std::snprintf(line, sizeof line, "%s/%s archived on %02d/%02d/%02d %02d:%02d:%02d ", spec.c_str(),
                f.dos_name.c_str(), (date >> 5) & 15, date & 31, (date >> 9) + 1980, time >> 11,
                (time >> 5) & 63, (time & 31) * 2);
  return line;
}

std::string pattern_bytes(size_t n, char seed) {
  std::string s(n, '\0');
  // As 7 is odd, i * 7 alone would repeat every 256 bytes; adding i >> 8 shifts each block by one,
  // so swapped or doubled blocks show. With seed 0, byte 0 is 0 and byte 256 is 1. The pattern
  // repeats after 65536 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 8));
  return s;
}

std::string name_line(const std::string& dos_name) {
  char line[64];
  std::snprintf(line, sizeof line, "%-13s\n", dos_name.c_str());
  return line;
}

}  // namespace e2e
