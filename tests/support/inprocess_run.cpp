#include "inprocess_run.h"

#include <utility>

#include "fake_platform.h"
#include "frontend/run_driver.h"
#include "frontend/run_state.h"

namespace standin_test {

namespace {

// The fixture whose record is installed: the record's console and keyboard
// entries are plain procedures and reach their state through it.
InProcessRun* g_current = nullptr;

}  // namespace

InProcessRun::InProcessRun(bool local_drive, uint8_t default_key)
    : local_drive_(local_drive), default_key_(default_key) {}

InProcessRun::~InProcessRun() {
  ws.stop();
  // A fixture started later may have taken the pointer over; its claim must survive this one's
  // end.
  if (g_current == this) g_current = nullptr;
}

void InProcessRun::SetUp() {
  ws.add_server("FS1", {"SYS"});
  ws.make_dir("FS1/SYS/PUBLIC/MAC");
  ws.make_dir("FS1/SYS/ARCHIVE");
  ws.map_server_drive('F', "FS1", "SYS", "");
  if (local_drive_) {
    ws.map_local_drive('C', "c_drive");
    ws.make_dir("c_drive/LOCAL");
  }
  ws.config.current_drive = 'F';
}

void InProcessRun::capture(const char* text, size_t length) {
  // The recorder counted this write just before it came here.
  const std::vector<PlatformEntry>& order = recording().order;
  // Stored before the append, so the offset is where this text begins. With seven calls in the
  // order, this write is number 6.
  g_current->console_writes_.emplace_back(order.empty() ? 0 : order.size() - 1,
                                          g_current->console_output_.size());
  g_current->console_output_.append(text, length);
}

uint8_t InProcessRun::next_key() {
  std::string& keys = g_current->keys_;
  if (keys.empty()) return g_current->default_key_;
  const uint8_t key = static_cast<uint8_t>(keys[0]);
  keys.erase(0, 1);
  return key;
}

void InProcessRun::start() {
  std::string error;
  // A failed assertion leaves only start(), so inner_ stays null and run_main can tell.
  ASSERT_TRUE(ws.start(&error)) << error;
  g_current = this;
  inner_ = ws.record();
  record_ = *inner_;
  record_.dos_exit = [](uint8_t status) { throw FakeExit{status}; };
  record_.console_write = capture;
  record_.read_key = next_key;
  install_recording_platform(&record_);
  console_output_.clear();
  console_writes_.clear();
  keys_.clear();
}

std::string InProcessRun::between_start_and_summary(const std::string& summary_start) const {
  static const std::string kStart = "Press any key to begin...\n\n";
  const std::string& screen = console_output_;
  const size_t from = screen.find(kStart);
  if (from == std::string::npos) return "<no start>";
  size_t to = screen.find(summary_start, from);
  // The count wins over summary_start when both are found. The loop then steps back over its
  // digits: for "12 files were not processed" the cut falls before the 1.
  size_t counts = screen.find(" files were not processed", from);
  if (counts != std::string::npos) {
    while (counts > from && screen[counts - 1] >= '0' && screen[counts - 1] <= '9') --counts;
    to = counts;
  }
  if (to == std::string::npos) to = screen.size();
  return screen.substr(from + kStart.size(), to - from - kStart.size());
}

std::string InProcessRun::console_output_after(size_t call) const {
  for (const auto& [number, at] : console_writes_) {
    // Writes are stored in call order, so the first later one begins the rest: with writes 4, 9
    // and 12, call 9 gives the text from 12 on.
    if (number > call) return console_output_.substr(at);
  }
  return "";
}

int InProcessRun::run_main(std::vector<std::string> arguments, const std::string& keys) {
  if (inner_ == nullptr) {
    ADD_FAILURE() << "run_main before the workstation started";
    return -1;
  }
  recording().clear_record();
  console_output_.clear();
  console_writes_.clear();
  keys_ = keys;
  // Asked of inner_ directly, so the query neither enters the record nor meets a fault.
  preferred_before = inner_->get_preferred_connection();
  const int status = exit_status_of_command(brenlow_main, std::move(arguments));
  // Every ending through end_run leaves the preferred connection as it was.
  EXPECT_EQ(inner_->get_preferred_connection(), preferred_before);
  return status;
}

}  // namespace standin_test
