// The run up to "Press any key to begin...": the usage and every ending of
// the run that comes before the walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "e2e_harness.h"

namespace {

using e2e::kAbnormal;
using e2e::kUsage;
using e2e::TempWorkstation;

const char kArchiveDescription[] = "Archiving from FS1/SYS:PUBLIC/MAC/* to FS1/SYS:ARCHIVE\n";
const char kRestoreDescription[] = "Restoring to FS1/SYS:PUBLIC/MAC/* from FS1/SYS:ARCHIVE\n";

// A null setup leaves the standard tree as it is. The printer field is the expected text itself or
// the marker "=stdout"; an empty string also covers a printer file that was never made.
struct PreludeCase {
  const char* name;
  std::function<void(TempWorkstation&)> setup;
  std::vector<std::string> args;
  std::string transcript;
  std::string printer;  // what the printer file holds afterwards
};

// GoogleTest picks this overload when it prints a parameter, so a failure shows the case name
// instead of the contents of the struct.
void PrintTo(const PreludeCase& c, std::ostream* os) {
  *os << c.name;
}

class PreludeTest : public testing::TestWithParam<PreludeCase> {};

TEST_P(PreludeTest, TranscriptAndStatus) {
  const PreludeCase& c = GetParam();
  TempWorkstation ws;
  std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  ws.dir("FS1", "SYS", "ARCHIVE");
  ASSERT_TRUE(ws.put(mac, "PICTURE", {"data", "rsrc", e2e::finder_info("PICT", "ttxt")}));
  // A std::function built from nullptr is empty, and calling it would throw, hence the test.
  if (c.setup) c.setup(ws);
  // Taken after setup, so that what a case itself puts on the volume does not count as a change
  // made by the run.
  auto before = e2e::snapshot_tree(ws.volume_dir("FS1", "SYS"));

  e2e::RunResult r = ws.brenlow(c.args);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.transcript(), c.transcript);
  // Showing the usage counts as a failure too: it ends with 1 like the errors, and both kinds of
  // text go to standard output, which leaves the error stream empty.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // "=stdout": the printer received exactly the bytes of the screen.
  EXPECT_EQ(e2e::read_host_file(ws.printer_path()).value_or(""),
            c.printer == "=stdout" ? r.out : c.printer);
  // Nothing on the server was touched: no log, no archive file, no mark.
  EXPECT_EQ(e2e::snapshot_tree(ws.volume_dir("FS1", "SYS")), before);
}

// The result becomes the last part of the test's name, so case names must be unique within a suite
// and hold only letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<PreludeCase>& p) {
  return p.param.name;
}

const std::vector<std::string> kGood = {"sys:public/mac", "to", "sys:archive"};

// Both vectors come by value, so kGood itself stays at three arguments; with(kGood, {"x"}) gives
// four, the option last.
std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The specification is echoed as typed, letter case included: "Sys:NoSuch/y" stays so, while the
// server in the "Not attached" text turns from fs9 to FS9.
std::string not_found(const std::string& spec) {
  return "Path specification " + spec + " not found\n\a" + kAbnormal;
}

// Shell 2.2 must get this text as well as 2.14: the part after the point counts as a whole number,
// and 2 is less than 15. Compared as decimals or as strings, 2.2 would pass. A server without
// Macintosh services gives the same words.
const std::string kTooOld =
    std::string("Kestrix 2.15 on server FS1 and workstation shell 2.15 required\n\a") + kAbnormal;

// Options take effect from left to right: "print" before "bogus" has already turned the printer on
// when the usage appears, while the reverse order leaves the printer empty. The HELP case has four
// arguments, so their number is not what brings up the usage.
INSTANTIATE_TEST_SUITE_P(
    Usage, PreludeTest,
    testing::Values(
        PreludeCase{"NoArguments", nullptr, {}, kUsage, ""},
        PreludeCase{"TwoArguments", nullptr, {"sys:public/mac", "to"}, kUsage, ""},
        PreludeCase{"HelpWithEnoughArguments", nullptr, {"HELP", "a", "b", "c"}, kUsage, ""},
        PreludeCase{
            "OperatorNotAbbreviated", nullptr, {"sys:public/mac", "t", "sys:archive"}, kUsage, ""},
        PreludeCase{
            "UnknownOperator", nullptr, {"sys:public/mac", "copy", "sys:archive"}, kUsage, ""},
        PreludeCase{"OptionLongerThanWord", nullptr, with(kGood, {"confirms"}), kUsage, ""},
        PreludeCase{"OptionSlashAlone", nullptr, with(kGood, {"/"}), kUsage, ""},
        PreludeCase{"OptionUnknownLetter", nullptr, with(kGood, {"x"}), kUsage, ""},
        PreludeCase{"GoodOptionsThenBad", nullptr,
                    with(kGood, {"c", "/CONF", "\\confirm", "s", "x"}), kUsage, ""},
        PreludeCase{"PrintThenBogusReachesPrinter", nullptr, with(kGood, {"print", "bogus"}),
                    kUsage, kUsage},
        PreludeCase{"BogusThenPrintStaysOffPrinter", nullptr, with(kGood, {"bogus", "print"}),
                    kUsage, ""}),
    case_name);

// The order of the checks shows here. A missing source is reported even when the operator "t" is
// bad, though the same operator after a good source gives the usage. Only the log failures expect
// the prelude text first, so the other refusals must come before it is shown.
INSTANTIATE_TEST_SUITE_P(
    Endings, PreludeTest,
    testing::Values(
        PreludeCase{"SlashHelpIsAPath", nullptr, {"/help", "a", "b"}, not_found("/help"), ""},
        PreludeCase{"SourceNotFound",
                    nullptr,
                    {"sys:nosuch/x", "to", "sys:archive"},
                    not_found("sys:nosuch/x"),
                    ""},
        PreludeCase{"SourceNotFoundBeforeBadOperator",
                    nullptr,
                    {"sys:nosuch/x", "t", "sys:archive"},
                    not_found("sys:nosuch/x"),
                    ""},
        PreludeCase{"PatternAtVolumeRoot",
                    nullptr,
                    {"sys:*.dat", "to", "sys:archive"},
                    not_found("sys:*.dat"),
                    ""},
        PreludeCase{"ArchiveNotFound",
                    nullptr,
                    {"sys:public/mac", "to", "Sys:NoSuch/y"},
                    not_found("Sys:NoSuch/y"),
                    ""},
        PreludeCase{
            "UnusedDriveLetter", nullptr, {"q:/x", "to", "sys:archive"}, not_found("q:/x"), ""},
        PreludeCase{"NotAttached",
                    nullptr,
                    {"fs9/sys:public", "to", "sys:archive"},
                    std::string("Not attached to server FS9\n\a") + kAbnormal,
                    ""},
        PreludeCase{"LocalSourceDrive",
                    [](TempWorkstation& ws) { e2e::make_host_dirs(ws.path("c/DATA")); },
                    {"c:/data", "to", "sys:archive"},
                    std::string("Local source drive not allowed\n\a") + kAbnormal,
                    ""},
        PreludeCase{"ShellTooOld", [](TempWorkstation& ws) { ws.def.shell_version = "2.14"; },
                    kGood, kTooOld, ""},
        PreludeCase{"NoShell", [](TempWorkstation& ws) { ws.def.shell_version = "none"; }, kGood,
                    kTooOld, ""},
        PreludeCase{"ShellTooOldEvenForRestore",
                    [](TempWorkstation& ws) { ws.def.shell_version = "2.2"; },
                    {"sys:public/mac", "from", "sys:archive"},
                    kTooOld,
                    ""},
        PreludeCase{"ServerWithoutMacServices",
                    [](TempWorkstation& ws) { ws.def.server("FS1")->mac = false; }, kGood, kTooOld,
                    ""},
        PreludeCase{"DestinationWithPattern",
                    nullptr,
                    {"sys:public/mac", "to", "sys:archive/*.dat"},
                    std::string("The destination path spec cannot have a file spec (*.DAT)\n\a") +
                        kAbnormal,
                    ""},
        PreludeCase{"LogCannotBeCreated",
                    [](TempWorkstation& ws) {
                      // A directory already holding the log's name makes creating the file fail.
                      e2e::make_host_dirs(ws.volume_dir("FS1", "SYS") + "/ARCHIVE/BRENLOW.LOG");
                    },
                    kGood,
                    e2e::prelude(kArchiveDescription) +
                        "Can't create file SYS:ARCHIVE/Brenlow.log\n\a" + kAbnormal,
                    ""},
        PreludeCase{"RestoreWithoutLog",
                    nullptr,
                    {"sys:public/mac", "from", "sys:archive"},
                    e2e::prelude(kRestoreDescription) +
                        "Can't open file SYS:ARCHIVE/Brenlow.log\n\a" + kAbnormal,
                    ""},
        PreludeCase{"RestoreWithoutLogPrinted",
                    nullptr,
                    {"sys:public/mac", "restore", "sys:archive", "print"},
                    e2e::prelude(kRestoreDescription) +
                        "Can't open file SYS:ARCHIVE/Brenlow.log\n\a" + kAbnormal,
                    "=stdout"}),
    case_name);

}  // namespace

namespace {

// The program is started through run_program with a hand-filled spec, after the configuration has
// been written and then damaged on disk.
TEST(WorkstationFileTest, UnreadableFileIsRefusedWithItsNameAndLine) {
  e2e::TempWorkstation ws;
  ws.write_config();
  std::string text = e2e::read_host_file(ws.config_path()).value_or("");
  // Break the third line.
  size_t at = 0;
  for (int line = 0; line < 2; ++line) at = text.find('\n', at) + 1;
  // The old third line moves down to become the fourth, so the number reported must be 3.
  text.insert(at, "current_drive = = \n");
  ASSERT_TRUE(e2e::write_host_file(ws.config_path(), text));
  e2e::RunSpec spec;
  spec.binary = BRENLOW_BINARY;
  spec.args = {"sys:public/mac", "to", "sys:archive"};
  spec.cwd = ws.root();
  spec.env = ws.environment();
  e2e::RunResult r = e2e::run_program(spec);
  EXPECT_EQ(r.status, 1);
  // Not even the banner may appear: the configuration is refused before anything is shown on the
  // screen.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(ws.config_path() + ":3:"), std::string::npos) << r.err;
}

}  // namespace
