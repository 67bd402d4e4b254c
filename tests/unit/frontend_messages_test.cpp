// The message table, checked text by text against the texts the program must
// show, typed independently of the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/messages.h"
#include "frontend/notices.h"

namespace {

struct Expected {
  MessageId id;
  int number;  // its place in the table
  const char* text;
};

const Expected kExpected[] = {
    {kMsgVersionTag, 0, "VeRsIoN=Brenlow 1.02"},
    {kMsgUsage, 1,
     "Usage: brenlow directory_path OPERATOR archive_directory_path [OPTIONS]\n"
     "     OPERATOR: to (archive) | from (restore)\n"
     "     OPTIONS: confirm, print, subdirectory, touched (on archive only)\n\n"},
    {kMsgVersionRequired, 2, "Kestrix 2.15 on server %s and workstation shell 2.15 required\n\a"},
    {kMsgPathNotFound, 3, "Path specification %s not found\n\a"},
    {kMsgNotAttached, 4, "Not attached to server %s\n\a"},
    {kMsgOperatorTo, 5, "to"},
    {kMsgOperatorFrom, 6, "from"},
    {kMsgServerCopyFailed, 7, "Server file copy to file %s failed\n\a"},
    {kMsgOptionConfirm, 8, "confirm"},
    {kMsgLocalSourceDrive, 9, "Local source drive not allowed\n\a"},
    {kMsgArchiveCompleted, 10, "Brenlow completed, %d files archived\n\a"},
    {kMsgOptionSubdirectory, 11, "subdirectory"},
    {kMsgCantOpen, 12, "Can't open file %s\n\a"},
    {kMsgNotProcessed, 13, "%d files were not processed\n\a"},
    {kMsgMallocError, 14, "Malloc error\n\a"},
    {kMsgWriteError, 15, "File write error on file %s\n\a"},
    {kMsgCantCreate, 16, "Can't create file %s\n\a"},
    {kMsgYes, 17, "Y"},
    {kMsgNo, 18, "N"},
    {kMsgDirectoryHeading, 19, "%s\n"},
    {kMsgTooLong, 20, "***** %s/%s is too long to be backed up *****\n\a"},
    {kMsgBanner, 21, "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n"},
    {kMsgHelp, 22, "help"},
    {kMsgDestinationFileSpec, 23, "The destination path spec cannot have a file spec (%s)\n\a"},
    {kMsgSkippedForSpace, 24, "File skipped due to lack of space\n"},
    {kMsgInsufficientRights, 25,
     "Insuffucient rights (Read, write, open, create, search, modify needed)\n\a"},
    {kMsgArchiving, 26, "Archiving from %s/%s:%s/%s to %s%s%s:%s\n"},
    {kMsgRestoring, 27, "Restoring to %s/%s:%s/%s from %s%s%s:%s\n"},
    {kMsgReadError, 28, "File read error on file %s\n\a"},
    {kMsgRestoreCompleted, 29, "Brenlow complete, %d files restored\n\a"},
    {kMsgOptionTouched, 30, "touched"},
    {kMsgStopQuestion, 31, "Stop Brenlow "},
    {kMsgOperatorArchive, 32, "archive"},
    {kMsgNoFiles, 33, "no files\n"},
    {kMsgOptionPrint, 34, "print"},
    {kMsgOperatorRestore, 35, "restore"},
    {kMsgAbnormalTermination, 36, "Abnormal termination of Brenlow\n\a"},
    {kMsgPressAnyKey, 37, "Press any key to begin..."},
    {kMsgExecutedOn, 38, "Executed on %02d/%02d/%04d at %02d:%02d\n"},
    {kMsgReplaceExisting, 39, "Replace existing file "},
    {kMsgExample, 40,
     "for example... brenlow sys:public/*.dat to sys:archive print subdirectory\n\a"},
    {kMsgNoDiskSpace, 41, "There is no disk space left\n\a"},
};

TEST(MessageTable, EveryTextByteForByte) {
  ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], static_cast<size_t>(kMessageCount));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.number);
    EXPECT_EQ(e.id, e.number);
    ASSERT_NE(kMessages[e.number], nullptr);
    EXPECT_EQ(std::string(kMessages[e.number]), std::string(e.text));
  }
}

// The details that are easiest to get wrong, spelled out byte by byte.
TEST(MessageTable, WordingThatLooksLikeATypo) {
  EXPECT_EQ(std::strncmp(kMessages[kMsgInsufficientRights], "Insuffucient ", 13), 0);
  EXPECT_NE(std::strstr(kMessages[kMsgArchiveCompleted], "completed,"), nullptr);
  EXPECT_NE(std::strstr(kMessages[kMsgRestoreCompleted], "complete,"), nullptr);
  EXPECT_EQ(std::strstr(kMessages[kMsgRestoreCompleted], "completed"), nullptr);
  EXPECT_NE(std::strstr(kMessages[kMsgUsage], "\n     OPERATOR:"), nullptr);
  EXPECT_NE(std::strstr(kMessages[kMsgUsage], "\n     OPTIONS:"), nullptr);
  const std::string stop = kMessages[kMsgStopQuestion];
  const std::string replace = kMessages[kMsgReplaceExisting];
  EXPECT_EQ(stop.back(), ' ');
  EXPECT_EQ(replace.back(), ' ');
  EXPECT_EQ(std::string(kMessages[kMsgNoDiskSpace]).back(), '\a');
}

}  // namespace

namespace {

// The notices beside the table, each byte for byte.
TEST(Notices, EveryTextByteForByte) {
  const char* const expected[] = {
      "The archive directory %s lies in the directory being archived (%s)\n\a",
      "Can't create directory %s\n\a",
      "Brenlow.log is damaged at byte %lu: %s; nothing from there on is restored\n\a",
      "Brenlow.log ends in a record cut short at byte %lu (%u of 128 bytes): it is not "
      "restored\n\a",
      "Brenlow.log is empty: it holds no archived file\n\a",
      "Brenlow.nam is damaged at byte %lu: the long names from there on are taken from the "
      "log\n\a",
      "Brenlow.nam is not a names file: the long names the log cannot hold are not kept\n\a",
  };
  ASSERT_EQ(sizeof expected / sizeof expected[0], static_cast<size_t>(kNoticeCount));
  for (int i = 0; i < kNoticeCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(kNotices[i]), expected[i]);
  }
}

}  // namespace
