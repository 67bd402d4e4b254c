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

namespace {

struct Shown {
  const char* name;
  std::function<void()> show;
  const char* screen;
};

// Named in test listings by the case.
void PrintTo(const Shown& c, std::ostream* out) {
  *out << c.name;
}

class MessagesShown : public ::testing::TestWithParam<Shown> {
 protected:
  void SetUp() override { install_fake_platform(); }
};

TEST_P(MessagesShown, ByteForByte) {
  GetParam().show();
  EXPECT_EQ(fake().console_output, GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MessagesShown,
    ::testing::Values(
        Shown{"Usage", [] { put_message(kMsgUsage); },
              "Usage: brenlow directory_path OPERATOR archive_directory_path [OPTIONS]\n"
              "     OPERATOR: to (archive) | from (restore)\n"
              "     OPTIONS: confirm, print, subdirectory, touched (on archive only)\n\n"},
        Shown{"Example", [] { put_message(kMsgExample); },
              "for example... brenlow sys:public/*.dat to sys:archive print subdirectory\n\a"},
        Shown{"Banner", [] { put_message(kMsgBanner); },
              "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n"},
        Shown{"ArchivingToAServer",
              [] {
                put_message(kMsgArchiving, "FS1", "SYS", "PUBLIC/MAC", "*.DAT", "FS2", "/", "VOL2",
                            "ARCHIVE");
              },
              "Archiving from FS1/SYS:PUBLIC/MAC/*.DAT to FS2/VOL2:ARCHIVE\n"},
        Shown{"RestoringFromALocalDrive",
              [] {
                put_message(kMsgRestoring, "FS1", "SYS", "PUBLIC/MAC", "*", "", "", "C", "/LOCAL");
              },
              "Restoring to FS1/SYS:PUBLIC/MAC/* from C:/LOCAL\n"},
        Shown{"ExecutedOn", [] { put_message(kMsgExecutedOn, 7, 3, 1991, 9, 5); },
              "Executed on 07/03/1991 at 09:05\n"},
        Shown{"VersionRequired", [] { put_message(kMsgVersionRequired, "FS1"); },
              "Kestrix 2.15 on server FS1 and workstation shell 2.15 required\n\a"},
        Shown{"DestinationFileSpec", [] { put_message(kMsgDestinationFileSpec, "*.DAT"); },
              "The destination path spec cannot have a file spec (*.DAT)\n\a"},
        Shown{"InsufficientRightsSpelledAsShown", [] { put_message(kMsgInsufficientRights); },
              "Insuffucient rights (Read, write, open, create, search, modify needed)\n\a"},
        Shown{"TooLong", [] { put_message(kMsgTooLong, "SYS:PUBLIC/MAC", "DEEP"); },
              "***** SYS:PUBLIC/MAC/DEEP is too long to be backed up *****\n\a"},
        Shown{"ServerCopyFailed", [] { put_message(kMsgServerCopyFailed, "SYS:ARCHIVE/FILE.DAT"); },
              "Server file copy to file SYS:ARCHIVE/FILE.DAT failed\n\a"},
        Shown{"SkippedForSpaceHasNoBell", [] { put_message(kMsgSkippedForSpace); },
              "File skipped due to lack of space\n"},
        Shown{"NoDiskSpace", [] { put_message(kMsgNoDiskSpace); },
              "There is no disk space left\n\a"},
        Shown{"QuestionsEndInASpace",
              [] {
                put_message(kMsgStopQuestion);
                put_message(kMsgReplaceExisting);
                put_message(kMsgPressAnyKey);
              },
              "Stop Brenlow Replace existing file Press any key to begin..."},
        Shown{"NotProcessed", [] { put_message(kMsgNotProcessed, 12); },
              "12 files were not processed\n\a"},
        Shown{"ArchiveCompleted", [] { put_message(kMsgArchiveCompleted, 2); },
              "Brenlow completed, 2 files archived\n\a"},
        Shown{"RestoreCompleteWithoutD", [] { put_message(kMsgRestoreCompleted, 1); },
              "Brenlow complete, 1 files restored\n\a"},
        Shown{"AbnormalTermination", [] { put_message(kMsgAbnormalTermination); },
              "Abnormal termination of Brenlow\n\a"},
        Shown{
            "ArchiveInsideSource",
            [] { put_notice(kNoticeArchiveInsideSource, "SYS:PUBLIC/MAC/OLD", "SYS:PUBLIC/MAC"); },
            "The archive directory SYS:PUBLIC/MAC/OLD lies in the directory being archived "
            "(SYS:PUBLIC/MAC)\n\a"},
        Shown{"LogDamaged",
              [] { put_notice(kNoticeLogDamaged, 384ul, "a record of unknown kind 7Fh"); },
              "Brenlow.log is damaged at byte 384: a record of unknown kind 7Fh; nothing from "
              "there on is restored\n\a"},
        Shown{"LogTorn", [] { put_notice(kNoticeLogTorn, 256ul, 50u); },
              "Brenlow.log ends in a record cut short at byte 256 (50 of 128 bytes): it is not "
              "restored\n\a"},
        Shown{"CantCreateDirectory",
              [] { put_notice(kNoticeCantCreateDirectory, "SYS:PUBLIC/NEW"); },
              "Can't create directory SYS:PUBLIC/NEW\n\a"},
        Shown{"LogEmpty", [] { put_notice(kNoticeLogEmpty); },
              "Brenlow.log is empty: it holds no archived file\n\a"},
        Shown{"NamesForeign", [] { put_notice(kNoticeNamesForeign); },
              "Brenlow.nam is not a names file: the long names the log cannot hold are not "
              "kept\n\a"},
        Shown{"NamesDamaged", [] { put_notice(kNoticeNamesDamaged, 4096ul); },
              "Brenlow.nam is damaged at byte 4096: the long names from there on are taken from "
              "the log\n\a"}),
    [](const auto& p) { return std::string(p.param.name); });

// Not shown but looked for in the program file: the version tag as it stands.
TEST(VersionTag, AsItStands) {
  EXPECT_EQ(std::string(kMessages[kMsgVersionTag]), "VeRsIoN=Brenlow 1.02");
}

}  // namespace
