// Messages and notices as the screen shows them: a few texts written with
// their placeholders filled, compared with the bytes the user must see
// (the odd spellings, the line ends and the bells included).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "fake_platform.h"
#include "frontend/console.h"
#include "frontend/messages.h"
#include "frontend/notices.h"
#include "frontend/run_state.h"

namespace {

struct Shown {
  const char* name;
  std::function<void(RunState&)> show;
  const char* screen;
};

// Named in test listings by the case.
void PrintTo(const Shown& c, std::ostream* out) {
  *out << c.name;
}

class MessagesShown : public ::testing::TestWithParam<Shown> {
 protected:
  RunState run{};

  void SetUp() override { install_fake_platform(); }
};

TEST_P(MessagesShown, ByteForByte) {
  GetParam().show(run);
  EXPECT_EQ(fake().console_output, GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MessagesShown,
    ::testing::Values(
        Shown{"Usage", [](RunState& run) { put_message(run, kMsgUsage); },
              "Usage: brenlow directory_path OPERATOR archive_directory_path [OPTIONS]\n"
              "     OPERATOR: to (archive) | from (restore)\n"
              "     OPTIONS: confirm, print, subdirectory, touched (on archive only)\n\n"},
        Shown{"Example", [](RunState& run) { put_message(run, kMsgExample); },
              "for example... brenlow sys:public/*.dat to sys:archive print subdirectory\n\a"},
        Shown{"Banner", [](RunState& run) { put_message(run, kMsgBanner); },
              "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n"},
        Shown{"ArchivingToAServer",
              [](RunState& run) {
                put_message(run, kMsgArchiving, "FS1", "SYS", "PUBLIC/MAC", "*.DAT", "FS2", "/",
                            "VOL2", "ARCHIVE");
              },
              "Archiving from FS1/SYS:PUBLIC/MAC/*.DAT to FS2/VOL2:ARCHIVE\n"},
        Shown{"RestoringFromALocalDrive",
              [](RunState& run) {
                put_message(run, kMsgRestoring, "FS1", "SYS", "PUBLIC/MAC", "*", "", "", "C",
                            "/LOCAL");
              },
              "Restoring to FS1/SYS:PUBLIC/MAC/* from C:/LOCAL\n"},
        Shown{"ExecutedOn",
              [](RunState& run) { put_message(run, kMsgExecutedOn, 7, 3, 1991, 9, 5); },
              "Executed on 07/03/1991 at 09:05\n"},
        Shown{"VersionRequired",
              [](RunState& run) { put_message(run, kMsgVersionRequired, "FS1"); },
              "Kestrix 2.15 on server FS1 and workstation shell 2.15 required\n\a"},
        Shown{"DestinationFileSpec",
              [](RunState& run) { put_message(run, kMsgDestinationFileSpec, "*.DAT"); },
              "The destination path spec cannot have a file spec (*.DAT)\n\a"},
        Shown{"InsufficientRightsSpelledAsShown",
              [](RunState& run) { put_message(run, kMsgInsufficientRights); },
              "Insuffucient rights (Read, write, open, create, search, modify needed)\n\a"},
        Shown{"TooLong",
              [](RunState& run) { put_message(run, kMsgTooLong, "SYS:PUBLIC/MAC", "DEEP"); },
              "***** SYS:PUBLIC/MAC/DEEP is too long to be backed up *****\n\a"},
        Shown{"ServerCopyFailed",
              [](RunState& run) { put_message(run, kMsgServerCopyFailed, "SYS:ARCHIVE/FILE.DAT"); },
              "Server file copy to file SYS:ARCHIVE/FILE.DAT failed\n\a"},
        Shown{"SkippedForSpaceHasNoBell",
              [](RunState& run) { put_message(run, kMsgSkippedForSpace); },
              "File skipped due to lack of space\n"},
        Shown{"NoDiskSpace", [](RunState& run) { put_message(run, kMsgNoDiskSpace); },
              "There is no disk space left\n\a"},
        Shown{"QuestionsEndInASpace",
              [](RunState& run) {
                put_message(run, kMsgStopQuestion);
                put_message(run, kMsgReplaceExisting);
                put_message(run, kMsgPressAnyKey);
              },
              "Stop Brenlow Replace existing file Press any key to begin..."},
        Shown{"NotProcessed", [](RunState& run) { put_message(run, kMsgNotProcessed, 12); },
              "12 files were not processed\n\a"},
        Shown{"ArchiveCompleted", [](RunState& run) { put_message(run, kMsgArchiveCompleted, 2); },
              "Brenlow completed, 2 files archived\n\a"},
        Shown{"RestoreCompleteWithoutD",
              [](RunState& run) { put_message(run, kMsgRestoreCompleted, 1); },
              "Brenlow complete, 1 files restored\n\a"},
        Shown{"AbnormalTermination",
              [](RunState& run) { put_message(run, kMsgAbnormalTermination); },
              "Abnormal termination of Brenlow\n\a"},
        Shown{"ArchiveInsideSource",
              [](RunState& run) {
                put_notice(run, kNoticeArchiveInsideSource, "SYS:PUBLIC/MAC/OLD", "SYS:PUBLIC/MAC");
              },
              "The archive directory SYS:PUBLIC/MAC/OLD lies in the directory being archived "
              "(SYS:PUBLIC/MAC)\n\a"},
        Shown{"LogDamaged",
              [](RunState& run) {
                put_notice(run, kNoticeLogDamaged, 384ul, "a record of unknown kind 7Fh");
              },
              "Brenlow.log is damaged at byte 384: a record of unknown kind 7Fh; nothing from "
              "there on is restored\n\a"},
        Shown{"LogTorn", [](RunState& run) { put_notice(run, kNoticeLogTorn, 256ul, 50u); },
              "Brenlow.log ends in a record cut short at byte 256 (50 of 128 bytes): it is not "
              "restored\n\a"},
        Shown{"CantCreateDirectory",
              [](RunState& run) { put_notice(run, kNoticeCantCreateDirectory, "SYS:PUBLIC/NEW"); },
              "Can't create directory SYS:PUBLIC/NEW\n\a"},
        Shown{"LogEmpty", [](RunState& run) { put_notice(run, kNoticeLogEmpty); },
              "Brenlow.log is empty: it holds no archived file\n\a"},
        Shown{"NamesForeign", [](RunState& run) { put_notice(run, kNoticeNamesForeign); },
              "Brenlow.nam is not a names file: the long names the log cannot hold are not "
              "kept\n\a"},
        Shown{"NamesDamaged", [](RunState& run) { put_notice(run, kNoticeNamesDamaged, 4096ul); },
              "Brenlow.nam is damaged at byte 4096: the long names from there on are taken from "
              "the log\n\a"}),
    [](const auto& p) { return std::string(p.param.name); });

// Not shown but looked for in the program file: the version tag as it stands.
TEST(VersionTag, AsItStands) {
  EXPECT_EQ(std::string(kMessages[kMsgVersionTag]), "VeRsIoN=Brenlow 1.02");
}

}  // namespace
