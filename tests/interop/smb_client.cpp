/*
 * Runs smbclient as a child process, once per operation, and turns its printed text and the files
 * it leaves back into values. The operations build a quoted command and pass it through run_ok(),
 * which alone decides whether it succeeded. File contents travel through fixed names in the
 * client's scratch directory, so one client must not make two transfers at once. Finder info goes
 * the same way, as a stream packed and unpacked around put() and get().
 */
#include "smb_client.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

namespace interop {
namespace {

// Nothing is escaped, so the text must hold no double quote. mac_client_name() meets this by
// sending one as U+F020.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Covers only the three-byte form, U+0800 to U+FFFF: F021h gives EF 80 A1.
std::string utf8_of(uint32_t code) {
  std::string out;
  out.push_back(static_cast<char>(0xE0 | (code >> 12)));
  out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  return out;
}

// smbclient's utimes takes YYYY:MM:DD-HH:MM:SS in its local time, UTC here.
std::string utimes_text(time_t t) {
  struct tm when;
  gmtime_r(&t, &when);
  // Enough for six ints of any value: 6 * 11 characters, 5 separators and the terminator make 72.
  char text[80];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d-%02d:%02d:%02d", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  return text;
}

// "Wed Jul  3 10:20:30 1991 UTC" as smbclient prints it with TZ=UTC.
bool parse_time(const std::string& text, time_t* out) {
  struct tm when = {};
  // The format ends at the year, so a trailing " UTC" is left unread and is no error. The struct
  // starts zeroed because strptime sets only the fields it parses.
  const char* end = strptime(text.c_str(), "%a %b %d %H:%M:%S %Y", &when);
  if (end == nullptr) return false;
  *out = timegm(&when);
  return true;
}

}  // namespace

std::string afp_info(const e2e::FinderInfo& finder) {
  std::string bytes(kAfpInfoSize, '\0');
  // The explicit length carries the NULs inside the literal, which a string copy would stop at.
  std::memcpy(bytes.data(), "AFP\0\0\0\1\0", 8);
  std::memcpy(bytes.data() + 16, finder.data(), finder.size());
  return bytes;
}

std::optional<e2e::FinderInfo> finder_of_afp_info(const std::string& bytes) {
  // The length 4 keeps the NUL in the compared text. A plain literal would end after "AFP" and
  // never equal four bytes, so every genuine stream would be refused.
  if (bytes.size() != kAfpInfoSize || bytes.compare(0, 4, std::string("AFP\0", 4)) != 0)
    return std::nullopt;
  e2e::FinderInfo finder;
  std::memcpy(finder.data(), bytes.data() + 16, finder.size());
  return finder;
}

std::string mac_client_name(const std::string& long_name) {
  static const char kForbidden[] = "\"*:<>?\\|";
  std::string out;
  for (char c : long_name) {
    // The new colon goes on through the table below, so "A/B" is sent as A, U+F022, B.
    if (c == '/') c = ':';
    const auto byte = static_cast<unsigned char>(c);
    // strchr also finds the terminator, so without the zero test a NUL byte would be mapped to
    // U+F028.
    const char* forbidden = byte != 0 ? std::strchr(kForbidden, c) : nullptr;
    if (byte >= 0x01 && byte <= 0x1F) {
      out += utf8_of(0xF000 + byte);
    } else if (forbidden != nullptr) {
      // The order of kForbidden fixes the code: the asterisk at index 1 becomes U+F021, the bar at
      // index 7 U+F027.
      out += utf8_of(0xF020 + static_cast<uint32_t>(forbidden - kForbidden));
    } else {
      // Bytes from 80h up pass unchanged, which keeps multi-byte UTF-8 characters whole.
      out.push_back(c);
    }
  }
  return out;
}

// Only a reference to the server is kept, so it must outlive the client.
SmbClient::SmbClient(const SambaServer& server, std::string share)
    : server_(server), share_(std::move(share)) {}

e2e::RunResult SmbClient::run(const std::vector<std::string>& commands) const {
  std::string joined;
  for (const std::string& c : commands) joined += (joined.empty() ? "" : "; ") + c;
  e2e::RunSpec spec;
  spec.binary = server_.smbclient();
  // -N stops smbclient from asking for a password, which an unattended run could not answer.
  spec.args = {"-s",
               server_.client_config(),
               "-N",
               "-p",
               std::to_string(server_.port()),
               "//127.0.0.1/" + share_,
               "-c",
               joined};
  spec.cwd = scratch_.root();
  // utimes_text() and parse_time() both count on smbclient working in UTC.
  spec.env = {{"TZ", "UTC"}, {"HOME", scratch_.root()}};
  return e2e::run_program(spec);
}

bool SmbClient::run_ok(const std::vector<std::string>& commands, e2e::RunResult* result,
                       std::string* error) const {
  *result = run(commands);
  // The exit status alone is not enough, since smbclient can end with 0 after a command in the
  // list has failed; the NT_STATUS_ text gives that away.
  const bool failed = result->timed_out || result->status != 0 ||
                      result->out.find("NT_STATUS_") != std::string::npos ||
                      result->err.find("NT_STATUS_") != std::string::npos;
  if (failed && error != nullptr) *error = result->out + result->err;
  return !failed;
}

bool SmbClient::put(const std::string& remote, const std::string& bytes, std::string* error) const {
  const std::string local = scratch_.root() + "/put.bin";
  if (!e2e::write_host_file(local, bytes)) {
    if (error != nullptr) *error = "cannot write " + local;
    return false;
  }
  e2e::RunResult r;
  return run_ok({"put " + quoted(local) + " " + quoted(remote)}, &r, error);
}

std::optional<std::string> SmbClient::get(const std::string& remote, std::string* error) const {
  const std::string local = scratch_.root() + "/get.bin";
  // Without this, a run that wrote nothing could hand back the bytes of an earlier get().
  std::remove(local.c_str());
  e2e::RunResult r;
  if (!run_ok({"get " + quoted(remote) + " " + quoted(local)}, &r, error)) return std::nullopt;
  auto bytes = e2e::read_host_file(local);
  if (!bytes && error != nullptr) *error = "smbclient wrote no " + local;
  return bytes;
}

bool SmbClient::put_finder_info(const std::string& remote, const e2e::FinderInfo& finder,
                                std::string* error) const {
  return put(remote + ":AFP_AfpInfo", afp_info(finder), error);
}

std::optional<e2e::FinderInfo> SmbClient::finder_info(const std::string& remote,
                                                      std::string* error) const {
  auto bytes = get(remote + ":AFP_AfpInfo", error);
  if (!bytes) return std::nullopt;
  auto finder = finder_of_afp_info(*bytes);
  if (!finder && error != nullptr) *error = "not an AfpInfo: " + std::to_string(bytes->size());
  return finder;
}

bool SmbClient::set_times(const std::string& remote, time_t create, time_t write,
                          std::string* error) const {
  e2e::RunResult r;
  // The order is create, access, write, change; -1 leaves the change time alone.
  return run_ok({"utimes " + quoted(remote) + " " + utimes_text(create) + " " + utimes_text(write) +
                 " " + utimes_text(write) + " -1"},
                &r, error);
}

bool SmbClient::setmode(const std::string& remote, const std::string& mode,
                        std::string* error) const {
  e2e::RunResult r;
  return run_ok({"setmode " + quoted(remote) + " " + mode}, &r, error);
}

bool SmbClient::remove(const std::string& remote, std::string* error) const {
  e2e::RunResult r;
  // del takes a mask, so a bare * or ? here would delete every match. Names from mac_client_name()
  // hold neither.
  return run_ok({"del " + quoted(remote)}, &r, error);
}

std::optional<AllInfo> SmbClient::allinfo(const std::string& remote, std::string* error) const {
  e2e::RunResult r;
  if (!run_ok({"allinfo " + quoted(remote)}, &r, error)) return std::nullopt;
  static const std::regex time_line("^(create|access|write|change)_time:\\s+(.*)$");
  static const std::regex attribute_line("^attributes: .*\\(([0-9a-fA-F]+)\\)$");
  static const std::regex stream_line("^stream: \\[(.*)\\], (\\d+) bytes$");
  AllInfo info;
  int times = 0;
  bool attributes = false;
  std::istringstream lines(r.out);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, time_line)) {
      time_t t = 0;
      // A date that does not parse is not counted, so the check at the end refuses the whole
      // answer rather than return a zero time.
      if (!parse_time(m[2], &t)) continue;
      const std::string which = m[1];
      (which == "create"   ? info.create_time
       : which == "access" ? info.access_time
       : which == "write"  ? info.write_time
                           : info.change_time) = t;
      ++times;
    } else if (std::regex_match(line, m, attribute_line)) {
      info.attributes = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)) & ~0x80u;
      attributes = true;
    } else if (std::regex_match(line, m, stream_line)) {
      info.streams[m[1]] = std::stoull(m[2]);
    }
  }
  // All four times and the attributes are required; streams are not, so an empty map is a valid
  // answer.
  if (times != 4 || !attributes) {
    if (error != nullptr) *error = "allinfo not understood:\n" + r.out;
    return std::nullopt;
  }
  return info;
}

std::vector<std::string> SmbClient::list(const std::string& dir, std::string* error) const {
  std::vector<std::string> names;
  e2e::RunResult r;
  const std::string pattern = dir.empty() ? "*" : dir + "\\*";
  // A failure and an empty directory both return an empty list; only *error tells them apart, and
  // it is left untouched on success.
  if (!run_ok({"ls " + quoted(pattern)}, &r, error)) return names;
  // "  NAME    A     130  Wed Dec 23 21:01:33 2026": the name, then the attribute
  // letters, the size and the date, separated by blanks.
  static const std::regex entry(
      "^  (.+?)\\s+([A-Z]*)\\s+(\\d+)\\s+\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$");
  std::istringstream lines(r.out);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    // The lazy name grows until the rest of the line fits, so "My File" followed by A, 130 and a
    // date keeps its blank. Lines of another shape, such as the closing free-space line, are
    // passed over.
    if (!std::regex_match(line, m, entry)) continue;
    if (m[1] == "." || m[1] == "..") continue;
    names.push_back(m[1]);
  }
  return names;
}

}  // namespace interop
