// The workstation file: what is accepted, what is refused (with file and
// line), the embedded default and where the file is looked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "platform/workstation/workstation.h"
#include "standin_fixture.h"

namespace {

using kestrix::WorkstationConfig;
using standin_test::TempWorkstation;

// Gives each test a fresh temporary directory with the roots its texts name. They have to exist,
// since the parser refuses a volume or local root that is not there.
class WorkstationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_.make_dir("fs1/sys");
    ws_.make_dir("fs1/mac");
    ws_.make_dir("local");
  }
  // Writes the text to a file and also hands it to the parser, together with that file's path. The
  // path is what messages quote and what relative roots are resolved against.
  bool parse(const std::string& text, WorkstationConfig* config, std::string* error) {
    std::string file = ws_.write_workstation_file(text);
    return kestrix::parse_workstation(text, file, config, error);
  }
  TempWorkstation ws_;
};

TEST_F(WorkstationFileTest, ReadsEveryKey) {
  WorkstationConfig config;
  std::string error;
  // The raw string passes both backslashes in public\\mac on to TOML, whose own escaping makes one
  // of them. The names are written in mixed case on purpose, and drive f refers to "fs1", so
  // lookups have to ignore case.
  ASSERT_TRUE(parse(R"(shell_version = "2.15"
user = "guest"
current_drive = "f"
printer = "out.prn"

[[servers]]
name = "fs1"
volumes = { sys = "fs1/sys", MAC = "fs1/mac" }
mac = false
free_limit = { SYS = "10M", mac = 4096 }

[[servers]]
name = "FS2"
volumes = { SYS = "fs1/sys" }

[drives]
f = "fs1/sys:public\\mac/"
G = "FS2/SYS:"
C = "local"
"D:" = { root = "local", free_limit = "60000" }
)",
                    &config, &error))
      << error;
  EXPECT_TRUE(config.has_shell);
  // The version is split at the dot into two whole numbers, so "2.15" is minor version 15 and not
  // a decimal fraction.
  EXPECT_EQ(config.shell_major, 2);
  EXPECT_EQ(config.shell_minor, 15);
  EXPECT_EQ(config.user, "GUEST");
  EXPECT_EQ(config.current_drive, 'F');
  EXPECT_EQ(config.printer, "out.prn");
  ASSERT_EQ(config.servers.size(), 2u);
  const auto& fs1 = config.servers[0];
  EXPECT_EQ(fs1.name, "FS1");
  ASSERT_EQ(fs1.volumes.size(), 2u);
  EXPECT_EQ(fs1.volumes[0].first, "SYS");                 // file order, upper case
  EXPECT_EQ(fs1.volumes[0].second, ws_.path("fs1/sys"));  // relative to the file's directory
  EXPECT_EQ(fs1.volumes[1].first, "MAC");
  EXPECT_FALSE(fs1.mac);
  // A quoted size may carry a suffix: "10M" is 10 * 1024 * 1024 = 10485760 bytes. A bare integer
  // such as 4096 is a number of bytes.
  EXPECT_EQ(fs1.free_limit.at("SYS"), 10u * 1024 * 1024);
  EXPECT_EQ(fs1.free_limit.at("MAC"), 4096u);
  // FS2 leaves the mac key out, and a server without it counts as true.
  EXPECT_TRUE(config.servers[1].mac);

  const auto& f = config.drives.at('F');
  EXPECT_FALSE(f.local);
  EXPECT_EQ(f.server, "FS1");
  EXPECT_EQ(f.volume, "SYS");
  // Upper case, with the backslash turned into a slash and the one at the end dropped: public\mac/
  // becomes PUBLIC/MAC. A drive on the volume's root, like G, has an empty path.
  EXPECT_EQ(f.path, "PUBLIC/MAC");
  EXPECT_EQ(config.drives.at('G').path, "");
  EXPECT_TRUE(config.drives.at('C').local);
  EXPECT_EQ(config.drives.at('C').host_root, ws_.path("local"));
  // A drive without a free_limit gets the largest value, which stands for no limit.
  EXPECT_EQ(config.drives.at('C').free_limit, UINT64_MAX);
  // The key was written "D:"; the colon is accepted and does not become part of the letter. A
  // quoted number without a suffix is in bytes.
  EXPECT_EQ(config.drives.at('D').free_limit, 60000u);
  EXPECT_EQ(config.origin, ws_.path("workstation.toml"));
}

TEST_F(WorkstationFileTest, ShellVersionNoneReadsZero) {
  WorkstationConfig config;
  std::string error;
  // current_drive has to be given here: it is F when left out, and this file maps only C.
  ASSERT_TRUE(parse("shell_version = \"none\"\ncurrent_drive = \"C\"\n[drives]\nC = \"local\"\n",
                    &config, &error))
      << error;
  EXPECT_FALSE(config.has_shell);
  EXPECT_EQ(config.shell_major, 0);
  EXPECT_EQ(config.shell_minor, 0);
}

// volume_forms: each volume's three fruit settings as smb.conf has them; a
// setting left out is Samba's default (encoding private), and the older
// metadata_stream list still counts.
TEST_F(WorkstationFileTest, VolumeFormsAsSmbConfHasThem) {
  WorkstationConfig config;
  std::string error;
  ASSERT_TRUE(parse(R"([[servers]]
name = "FS1"
volumes = { SYS = "fs1/sys", MAC = "fs1/mac", OLD = "fs1/sys", PLAIN = "fs1/sys" }
metadata_stream = ["OLD"]
volume_forms = { sys = { resource = "stream", metadata = "stream", encoding = "private" }, MAC = { resource = "file", encoding = "native" }, OLD = { resource = "file" } }
[drives]
F = "FS1/SYS:"
)",
                    &config, &error))
      << error;
  const auto& fs1 = config.servers.at(0);
  // Only SYS asks for "stream". MAC and OLD say "file", and PLAIN has no entry in volume_forms.
  EXPECT_EQ(fs1.resource_stream, (std::set<std::string>{"SYS"}));
  // SYS gets here through volume_forms and OLD through the metadata_stream list. OLD also has an
  // entry in volume_forms, but that one sets no metadata and so does not override the list.
  EXPECT_EQ(fs1.metadata_stream, (std::set<std::string>{"SYS", "OLD"}));
  // OLD has an entry without an encoding, so the default, private, applies to it. PLAIN has no
  // entry at all and stays out: the default is filled in only for volumes that volume_forms lists.
  // MAC is native.
  EXPECT_EQ(fs1.private_names, (std::set<std::string>{"SYS", "OLD"}));
}

// One refused text. The line counts from 1 at the start of text, and an empty mentions asks for
// nothing, because find("") succeeds on any string.
struct Refusal {
  const char* what;
  const char* text;
  int line;              // the line the message must name
  const char* mentions;  // a word the message must hold
};

const Refusal kRefusals[] = {
    {"syntax", "user = \"A\"\nuser = = 3\n", 2, ""},
    {"drive letter", "[drives]\nC = \"local\"\n1 = \"local\"\n", 3, "drive letter"},
    {"drive letter two letters", "[drives]\nCD = \"local\"\n", 2, "drive letter"},
    {"server name length",
     "[[servers]]\nname = \"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUV\"\n"
     "volumes = { SYS = \"fs1/sys\" }\n",
     2, "47"},
    {"volume name length",
     "[[servers]]\nname = \"FS1\"\nvolumes = { ABCDEFGHIJKLMNOP = \"fs1/sys\" }\n", 3, "15"},
    {"volume root missing", "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"nowhere\" }\n", 3,
     "nowhere"},
    {"local root missing", "current_drive = \"C\"\n[drives]\nC = \"nowhere\"\n", 3, "nowhere"},
    {"unknown server",
     "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"fs1/sys\" }\n[drives]\nF = "
     "\"FS9/SYS:\"\n",
     5, "FS9"},
    {"unknown volume",
     "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"fs1/sys\" }\n[drives]\nF = "
     "\"FS1/VOL9:\"\n",
     5, "VOL9"},
    {"bad shell version", "shell_version = \"three\"\n", 1, "shell_version"},
    {"shell version not a string", "shell_version = 3.0\n", 1, "shell_version"},
    {"unknown key", "colour = \"blue\"\n", 1, "colour"},
    {"bad size",
     "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"fs1/sys\" }\nfree_limit = { SYS = "
     "\"10X\" }\n",
     4, "free_limit"},
    {"volume form value",
     "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"fs1/sys\" }\n"
     "volume_forms = { SYS = { resource = \"fork\" } }\n",
     4, "\"file\" or \"stream\""},
    {"volume form key",
     "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"fs1/sys\" }\n"
     "volume_forms = { SYS = { streams = \"xattr\" } }\n",
     4, "streams"},
    {"volume form of another volume",
     "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"fs1/sys\" }\n"
     "volume_forms = { MAC = { resource = \"stream\" } }\n",
     1, "MAC"},
    {"current drive not mapped", "current_drive = \"Q\"\n[drives]\nC = \"local\"\n", 1, "Q"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base besides the one that comes from WorkstationFileTest.
class WorkstationRefusalTest : public WorkstationFileTest,
                               public ::testing::WithParamInterface<Refusal> {};

TEST_P(WorkstationRefusalTest, NamesFileAndLine) {
  const Refusal& refusal = GetParam();
  WorkstationConfig config;
  // A marker that the parser must not overwrite: the last check shows that a refusal leaves the
  // caller's configuration as it was.
  config.user = "UNCHANGED";
  std::string error;
  EXPECT_FALSE(parse(refusal.text, &config, &error)) << refusal.what;
  std::string where = ws_.path("workstation.toml") + ":" + std::to_string(refusal.line) + ":";
  EXPECT_EQ(error.rfind(where, 0), 0u) << refusal.what << ": " << error;
  EXPECT_NE(error.find(refusal.mentions), std::string::npos) << refusal.what << ": " << error;
  EXPECT_EQ(config.user, "UNCHANGED") << "a refused file leaves the output alone";
}

// Without this the TEST_P above would have no cases to run. The cases are numbered in table order,
// so the message's refusal.what is what tells them apart by name.
INSTANTIATE_TEST_SUITE_P(Refusals, WorkstationRefusalTest, ::testing::ValuesIn(kRefusals));

// A refusal about a key the file leaves out names the file and no line.
TEST_F(WorkstationFileTest, DefaultCurrentDriveNotMappedNamesNoLine) {
  WorkstationConfig config;
  std::string error;
  EXPECT_FALSE(parse("[drives]\nC = \"local\"\n", &config, &error));
  // Compared in full, so that a line number after the path would fail the test. The drive named is
  // the default, F, since the text sets none.
  EXPECT_EQ(error, ws_.path("workstation.toml") + ": current drive F is not mapped in [drives]");
}

TEST_F(WorkstationFileTest, MoreThanEightServersRefused) {
  std::string text;
  // The names differ and the root exists, so no single server is at fault. The check for "8
  // servers" below ties the refusal to their number.
  for (int i = 1; i <= 9; ++i)
    text +=
        "[[servers]]\nname = \"FS" + std::to_string(i) + "\"\nvolumes = { SYS = \"fs1/sys\" }\n";
  WorkstationConfig config;
  std::string error;
  EXPECT_FALSE(parse(text, &config, &error));
  EXPECT_NE(error.find(ws_.path("workstation.toml") + ":"), std::string::npos) << error;
  EXPECT_NE(error.find("8 servers"), std::string::npos) << error;
}

TEST(EmbeddedDefault, OneServerOnTheCurrentDirectory) {
  char cwd[4096];
  // getcwd gives null if the path does not fit the buffer, and cwd would then hold nothing to
  // compare with.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  WorkstationConfig config = kestrix::embedded_default_workstation();
  ASSERT_EQ(config.servers.size(), 1u);
  EXPECT_EQ(config.servers[0].name, "FS1");
  ASSERT_EQ(config.servers[0].volumes.size(), 1u);
  EXPECT_EQ(config.servers[0].volumes[0].first, "SYS");
  // With no file there is no directory to resolve against, so the volume's root is the directory
  // the process runs in.
  EXPECT_EQ(config.servers[0].volumes[0].second, cwd);
  EXPECT_TRUE(config.servers[0].mac);
  const auto& f = config.drives.at('F');
  EXPECT_FALSE(f.local);
  EXPECT_EQ(f.server, "FS1");
  EXPECT_EQ(f.volume, "SYS");
  EXPECT_EQ(f.path, "");
  EXPECT_TRUE(config.drives.at('C').local);
  EXPECT_EQ(config.drives.at('C').host_root, "/");
  EXPECT_EQ(config.drives.size(), 2u);
  EXPECT_EQ(config.current_drive, 'F');
  EXPECT_EQ(config.user, "SUPERVISOR");
  EXPECT_TRUE(config.has_shell);
  EXPECT_EQ(config.shell_major, 3);
  EXPECT_EQ(config.shell_minor, 0);
  EXPECT_EQ(config.printer, "brenlow.prn");
  EXPECT_EQ(config.origin, "embedded default");
}

// The search order, with the environment of this test process set per case.
class WorkstationSearchTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the three variables are saved before a test
  // changes them and put back in TearDown; otherwise later tests would see them.
  void SetUp() override {
    save("KESTRIX_WORKSTATION");
    save("XDG_CONFIG_HOME");
    save("HOME");
    ws_.make_dir("local");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // The flag keeps a variable that was unset apart from one set to the empty string, so each
      // is restored to what it was.
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void save(const char* name) {
    const char* value = getenv(name);
    // Copied into a string at once, because a later setenv may invalidate the pointer that getenv
    // returned.
    saved_[name] = {value != nullptr, value != nullptr ? value : ""};
  }
  // A workstation file whose user names where it was found.
  std::string file_for(const std::string& relative, const std::string& user) {
    // The root of C is written as an absolute path, since these files lie in different directories
    // and a relative one would be resolved against each of them. Returns the path of the file
    // written.
    return ws_.write_file(relative, "user = \"" + user +
                                        "\"\ncurrent_drive = \"C\"\n[drives]\nC = \"" +
                                        ws_.path("local") + "\"\n");
  }
  std::map<std::string, std::pair<bool, std::string>> saved_;
  TempWorkstation ws_;
};

TEST_F(WorkstationSearchTest, ExplicitFileFirst) {
  std::string explicit_file = file_for("explicit.toml", "EXPLICIT");
  // This file could be loaded as well, so the result shows which of the two is preferred and not
  // merely which one exists.
  file_for("xdg/kestrix/workstation.toml", "XDG");
  setenv("KESTRIX_WORKSTATION", explicit_file.c_str(), 1);
  setenv("XDG_CONFIG_HOME", ws_.path("xdg").c_str(), 1);
  WorkstationConfig config;
  std::string error;
  ASSERT_TRUE(kestrix::load_workstation(&config, &error)) << error;
  EXPECT_EQ(config.user, "EXPLICIT");
  EXPECT_EQ(config.origin, explicit_file);
}

TEST_F(WorkstationSearchTest, ExplicitFileMissingIsRefused) {
  setenv("KESTRIX_WORKSTATION", ws_.path("missing.toml").c_str(), 1);
  WorkstationConfig config;
  std::string error;
  // A file named explicitly must be there. The search does not go on to the other places, nor does
  // it fall back to the embedded default.
  EXPECT_FALSE(kestrix::load_workstation(&config, &error));
  EXPECT_NE(error.find(ws_.path("missing.toml")), std::string::npos) << error;
}

TEST_F(WorkstationSearchTest, XdgThenHomeThenDefault) {
  unsetenv("KESTRIX_WORKSTATION");
  file_for("xdg/kestrix/workstation.toml", "XDG");
  file_for("home/.config/kestrix/workstation.toml", "HOME");
  // HOME stays set through all three steps, and its file stays in place; only XDG_CONFIG_HOME
  // changes between them.
  setenv("HOME", ws_.path("home").c_str(), 1);
  WorkstationConfig config;
  std::string error;

  setenv("XDG_CONFIG_HOME", ws_.path("xdg").c_str(), 1);
  ASSERT_TRUE(kestrix::load_workstation(&config, &error)) << error;
  EXPECT_EQ(config.user, "XDG");

  // Only with the variable unset does the search turn to .config below HOME.
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(kestrix::load_workstation(&config, &error)) << error;
  EXPECT_EQ(config.user, "HOME");

  // An XDG directory without the file: the embedded default.
  setenv("XDG_CONFIG_HOME", ws_.path("empty").c_str(), 1);
  ASSERT_TRUE(kestrix::load_workstation(&config, &error)) << error;
  // The file below HOME is still there but is not taken: XDG_CONFIG_HOME replaces that place even
  // when it holds no file.
  EXPECT_EQ(config.origin, "embedded default");
}

TEST_F(WorkstationSearchTest, UnreadableFoundFileIsRefused) {
  unsetenv("KESTRIX_WORKSTATION");
  // The path exists but cannot be read as a file. That is refused by name, unlike a path that is
  // not there, which leads to the embedded default.
  ws_.make_dir("xdg/kestrix/workstation.toml");  // a directory, not a file
  setenv("XDG_CONFIG_HOME", ws_.path("xdg").c_str(), 1);
  WorkstationConfig config;
  std::string error;
  EXPECT_FALSE(kestrix::load_workstation(&config, &error));
  EXPECT_NE(error.find("xdg/kestrix/workstation.toml"), std::string::npos) << error;
}

}  // namespace

namespace {

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs the real program and waits for its result. The file is passed through KESTRIX_WORKSTATION,
// the first place searched, so the tester's own configuration does not come into it.
CommandResult run_kestrix(const std::vector<std::string>& arguments,
                          const std::string& workstation_file) {
  e2e::RunSpec spec;
  spec.binary = KESTRIX_BINARY;
  spec.args = arguments;
  spec.env = {{"KESTRIX_WORKSTATION", workstation_file}};
  const e2e::RunResult run = e2e::run_program(spec);
  // Standard error is appended after standard output, so the text does not show how the two were
  // interleaved.
  return {run.status, run.out + run.err};
}

TEST(KestrixCommand, StatusShowsTheWorkstation) {
  TempWorkstation ws;
  ws.make_dir("fs1/sys");
  ws.make_dir("local");
  std::string file = ws.write_workstation_file(R"(user = "guest"
shell_version = "2.15"
current_drive = "F"
[[servers]]
name = "FS1"
volumes = { SYS = "fs1/sys" }
free_limit = { SYS = "10M" }
[drives]
F = "FS1/SYS:"
C = { root = "local", free_limit = "60000" }
)");
  CommandResult result = run_kestrix({"status"}, file);
  EXPECT_EQ(result.status, 0) << result.output;
  // Each piece may stand anywhere in the output; their order is not checked. The explicit
  // std::string is needed because the elements of a braced list in a range-for must all have one
  // type.
  for (const std::string& expected :
       {file, std::string("GUEST"), std::string("2.15"), std::string("F:"),
        std::string("connection 1  FS1"), ws.path("fs1/sys"), std::string("10M"),
        std::string("C:  local   ") + ws.path("local"), std::string("F:  server  FS1/SYS:")})
    EXPECT_NE(result.output.find(expected), std::string::npos) << expected << "\n" << result.output;
}

// Each volume's share form, and where what is on the volume disagrees:
// an example of each finding, none on a volume whose lines match.
TEST(KestrixCommand, StatusShowsEachVolumesShareForm) {
  TempWorkstation ws;
  ws.make_dir("fs1/sys/PUBLIC");
  ws.make_dir("fs1/mac");
  ASSERT_TRUE(e2e::write_host_file(ws.path("fs1/sys/PUBLIC/Chart"), "data"));
  // A resource fork in the stream attribute, on a volume declared below as resource = "file": the
  // first finding. The NUL is added as a char because a literal "fork\0" would be cut at it when
  // converted to a string.
  ASSERT_TRUE(e2e::write_attribute(ws.path("fs1/sys/PUBLIC/Chart"),
                                   "user.DosStream.AFP_Resource:$DATA",
                                   std::string("fork") + '\0'));
  // The bytes EF 80 A2 are U+F022, which Samba puts in place of a colon. SYS is declared native,
  // so this name is its second finding. The space after \xA2 ends the escape; a B directly behind
  // it would be read as another hex digit.
  ASSERT_TRUE(e2e::write_host_file(ws.path("fs1/sys/Q1\xEF\x80\xA2 Budget"), "data"));
  // The opposite case: a plain colon on a volume whose encoding is left out and so is private.
  ASSERT_TRUE(e2e::write_host_file(ws.path("fs1/mac/Q1: Budget"), "data"));
  std::string file = ws.write_workstation_file(R"([[servers]]
name = "FS1"
volumes = { SYS = "fs1/sys", MAC = "fs1/mac" }
volume_forms = { SYS = { resource = "file", metadata = "netatalk", encoding = "native" }, MAC = { resource = "stream", metadata = "stream" } }
[drives]
F = "FS1/SYS:"
)");
  CommandResult result = run_kestrix({"status"}, file);
  // Findings are only advice, and the command still succeeds.
  EXPECT_EQ(result.status, 0) << result.output;
  const std::string indent = "              ";
  // Each expected text is one unbroken block, so the findings must follow their volume's share
  // form line directly and in this order, with no other line between them.
  for (const std::string& expected : {
           indent + "share form: fruit:resource = file, fruit:metadata = netatalk, " +
               "fruit:encoding = native\n" + indent +
               "the form looks wrong: resource forks in the stream attribute (PUBLIC/Chart): the "
               "share may be resource = \"stream\"\n" +
               indent +
               "the form looks wrong: names with Samba's private-use characters (Q1\xEF\x80\xA2 "
               "Budget): the share may be encoding = \"private\"\n",
           indent + "share form: fruit:resource = stream, fruit:metadata = stream, " +
               "fruit:encoding = private\n" + indent +
               "the form looks wrong: names holding characters Windows refuses (Q1: Budget): the "
               "share may be encoding = \"native\"\n",
       }) {
    EXPECT_NE(result.output.find(expected), std::string::npos) << expected << "\n" << result.output;
  }
}

TEST(KestrixCommand, RefusalsAndUsage) {
  TempWorkstation ws;
  std::string bad = ws.write_workstation_file("shell_version = \"x\"\n");
  CommandResult refused = run_kestrix({"status"}, bad);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find(bad + ":1:"), std::string::npos) << refused.output;
  ws.make_dir("fs1/sys");
  // This file passes the parser, but its drive points to a directory that the volume does not
  // have, so the failure comes later. It gets a name of its own because the bad file is used again
  // below.
  std::string unmappable = ws.write_workstation_file(
      "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"fs1/sys\" }\n[drives]\nF = "
      "\"FS1/SYS:NOSUCH\"\n",
      "unmappable.toml");
  CommandResult cannot_start = run_kestrix({"status"}, unmappable);
  EXPECT_EQ(cannot_start.status, 1);
  EXPECT_NE(cannot_start.output.find("NOSUCH"), std::string::npos) << cannot_start.output;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"frobnicate"}}) {
    // The bad workstation file is passed on purpose: status 2 and not 1 shows that wrong arguments
    // take precedence over a file that would be refused.
    CommandResult usage = run_kestrix(arguments, bad);
    EXPECT_EQ(usage.status, 2) << testing::PrintToString(arguments);
    EXPECT_NE(usage.output.find("usage"), std::string::npos) << usage.output;
  }
}

}  // namespace
