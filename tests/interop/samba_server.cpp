/*
 * Runs a private smbd for the tests and ends it together with its helper processes. start() finds
 * the programs, makes the directories and calls launch() up to three times; each launch picks a
 * port, writes both configurations, forks, and polls until the port accepts a connection. pid_
 * ties the steps together: launch() sets it in the parent, and it goes back to -1 once smbd is
 * gone. The child makes its own session, so pid_ also names the process group that stop() clears.
 */
#include "samba_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace interop {
namespace {

using Clock = std::chrono::steady_clock;

// The start wait holds for each attempt, so three silent launches take 60 s, not counting the
// stops between them.
constexpr auto kStartWait = std::chrono::seconds(20);
// stop() can use this wait up to three times: after SIGTERM, after SIGKILL and while collecting
// the group, 30 s in all.
constexpr auto kStopWait = std::chrono::seconds(10);
constexpr int kStartAttempts = 3;

// The given places come before PATH, because a user's PATH often lacks the sbin directories. An
// empty result means not found.
std::string find_program(const std::string& name, const std::vector<std::string>& places) {
  for (const std::string& dir : places) {
    std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  if (const char* path_var = std::getenv("PATH")) {
    std::istringstream dirs(path_var);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      std::string path = dir + "/" + name;
      if (!dir.empty() && access(path.c_str(), X_OK) == 0) return path;
    }
  }
  return "";
}

// A port of 127.0.0.1 that is free now: the kernel picks it for a socket bound to port 0.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // Stays 0 if bind or getsockname fails; launch() reads 0 as no port.
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string user_name() {
  // A uid without a passwd entry, as in some containers, gives an empty name, and start() then
  // refuses to go on.
  passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// Waits for a child to end, at most `wait`; true when it has been reaped.
bool reap_within(pid_t pid, Clock::duration wait) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

SambaServer::~SambaServer() {
  // Runs before the members are destroyed, so smbd is stopped while dir_ still exists.
  stop();
}

std::string SambaServer::share_dir(const std::string& share) const {
  return root() + "/shares/" + share;
}

std::string SambaServer::log_tail() const {
  std::string text;
  for (const char* name : {"/log/smbd.out", "/log/log.smbd"}) {
    auto bytes = e2e::read_host_file(root() + name);
    if (bytes) text += *bytes;
  }
  // The cut drops the oldest text of smbd.out first: with 500 bytes there and 1800 in log.smbd,
  // the first 300 go.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

void SambaServer::write_config(const std::vector<ShareDef>& shares) const {
  const std::string& r = root();
  std::ostringstream global;
  // These lines go into both smb.conf and client.conf, so smbd and smbclient share the same
  // directories.
  global << "  lock directory = " << r << "/lock\n"
         << "  state directory = " << r << "/state\n"
         << "  cache directory = " << r << "/cache\n"
         << "  private dir = " << r << "/private\n"
         << "  pid directory = " << r << "/pid\n"
         << "  ncalrpc dir = " << r << "/ncalrpc\n";
  std::ostringstream server;
  // port_ must be chosen before this is written. An unknown user name is mapped to the guest
  // account, which is the user running the tests.
  server << "[global]\n"
         << "  netbios name = BRENLOWTEST\n"
         << "  workgroup = WORKGROUP\n"
         << "  server role = standalone server\n"
         << "  smb ports = " << port_ << "\n"
         << "  interfaces = 127.0.0.1\n"
         << "  bind interfaces only = yes\n"
         << global.str() << "  log file = " << r << "/log/log.%m\n"
         << "  max log size = 0\n"
         << "  log level = 1\n"
         << "  passdb backend = tdbsam:" << r << "/private/passdb.tdb\n"
         << "  map to guest = Bad User\n"
         << "  guest account = " << user_name() << "\n"
         << "  load printers = no\n"
         << "  printing = bsd\n"
         << "  printcap name = /dev/null\n"
         << "  disable spoolss = yes\n"
         << "  disable netbios = yes\n"
         << "  rpc start on demand helpers = no\n";
  for (const ShareDef& share : shares) {
    server << "\n[" << share.name << "]\n"
           << "  path = " << share_dir(share.name) << "\n"
           << "  read only = no\n"
           << "  guest ok = yes\n"
           << "  vfs objects = catia fruit streams_xattr\n"
           << "  fruit:resource = " << share.resource << "\n"
           << "  fruit:metadata = " << share.metadata << "\n"
           << "  fruit:encoding = " << share.encoding << "\n";
  }
  e2e::write_host_file(r + "/smb.conf", server.str());
  e2e::write_host_file(client_config(),
                       "[global]\n" + global.str() + "  client min protocol = SMB2\n");
}

bool SambaServer::start(const std::vector<ShareDef>& shares, std::string* why_not) {
  smbd_ = find_program("smbd", {"/usr/sbin", "/usr/local/sbin"});
  smbclient_ = find_program("smbclient", {"/usr/bin", "/usr/local/bin"});
  if (smbd_.empty() || smbclient_.empty()) {
    *why_not = smbd_.empty() ? "smbd is not installed" : "smbclient is not installed";
    return false;
  }
  if (root().empty()) {
    *why_not = "no temporary directory for smbd";
    return false;
  }
  if (user_name().empty()) {
    *why_not = "the user running the tests has no name for smbd's guest account";
    return false;
  }
  // smbd's helpers outlive it for a moment when it stops; as their subreaper
  // this process collects them in stop() instead of leaving them to init.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The log directory must exist before launch(): the child opens smbd.out in it and exits with
  // 126 if it cannot.
  for (const char* d : {"lock", "state", "cache", "private", "pid", "ncalrpc", "log"})
    e2e::make_host_dirs(root() + "/" + d);
  for (const ShareDef& share : shares) e2e::make_host_dirs(share_dir(share.name));
  // The port can be taken between choosing it and smbd binding it: choose again.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (launch(shares, why_not)) return true;
  }
  // *why_not now holds the reason of the last attempt, since each failed launch() overwrites it.
  return false;
}

bool SambaServer::launch(const std::vector<ShareDef>& shares, std::string* why_not) {
  // Each attempt takes a new port, so the configuration is written again after it.
  port_ = free_port();
  if (port_ == 0) {
    *why_not = "no free port on 127.0.0.1";
    return false;
  }
  write_config(shares);
  const std::string config = root() + "/smb.conf";
  const std::string out = root() + "/log/smbd.out";
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *why_not = "fork failed";
    return false;
  }
  if (pid == 0) {
    // smbd signals its whole process group when it stops: give it a session of
    // its own here (it is then told not to make one itself). It is sent SIGTERM
    // if the test process dies first.
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after the prctl call; a changed parent pid
    // shows that it died before.
    if (getppid() != parent) _exit(1);
    int null_fd = open("/dev/null", O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null_fd < 0 || out_fd < 0) _exit(126);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    // Blocked and ignored signals survive exec; with SIGTERM blocked, smbd would end only at
    // stop()'s SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    // In the foreground smbd does not fork itself away, so pid_ stays the pid of the server.
    execl(smbd_.c_str(), smbd_.c_str(), "--foreground", "--no-process-group", "-s", config.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the exit handlers copied from the test process.
    _exit(127);
  }
  pid_ = pid;
  auto deadline = Clock::now() + kStartWait;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped here, so stop() must not signal a pid the kernel may give to another
      // process.
      pid_ = -1;
      *why_not = "smbd ended at start:\n" + log_tail();
      return false;
    }
    if (port_answers(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *why_not = "smbd did not answer within 20 s:\n" + log_tail();
  stop();
  return false;
}

void SambaServer::stop() {
  // With pid_ at -1, kill(pid_, SIGTERM) would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!reap_within(pid_, kStopWait)) {
    kill(pid_, SIGKILL);
    reap_within(pid_, kStopWait);
  }
  // Its helpers (notifyd, cleanupd, a child per connection) share its process
  // group, which is named by its pid: end and collect any that outlived it.
  kill(-pid_, SIGKILL);
  auto deadline = Clock::now() + kStopWait;
  while (Clock::now() < deadline) {
    int status = 0;
    // A negative pid waits for any child in that group; orphaned helpers are children of this
    // process through the subreaper setting. After collecting one, the loop asks again without
    // sleeping.
    pid_t done = waitpid(-pid_, &status, WNOHANG);
    if (done < 0) break;  // none left
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace interop
