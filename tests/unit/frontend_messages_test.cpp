// The message table, checked text by text against the texts the program must
// show, typed independently of the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/messages.h"

namespace {

struct Expected {
  int index;
  const char* text;
};

const Expected kExpected[] = {
    {0, "VeRsIoN=Brenlow 1.02"},
    {1,
     "Usage: brenlow directory_path OPERATOR archive_directory_path [OPTIONS]\n"
     "     OPERATOR: to (archive) | from (restore)\n"
     "     OPTIONS: confirm, print, subdirectory, touched (on archive only)\n\n"},
    {2, "Kestrix 2.15 on server %s and workstation shell 2.15 required\n\a"},
    {3, "Path specification %s not found\n\a"},
    {4, "Not attached to server %s\n\a"},
    {5, "to"},
    {6, "from"},
    {7, "Server file copy to file %s failed\n\a"},
    {8, "confirm"},
    {9, "Local source drive not allowed\n\a"},
    {10, "Brenlow completed, %d files archived\n\a"},
    {11, "subdirectory"},
    {12, "Can't open file %s\n\a"},
    {13, "%d files were not processed\n\a"},
    {14, "Malloc error\n\a"},
    {15, "File write error on file %s\n\a"},
    {16, "Can't create file %s\n\a"},
    {17, "Y"},
    {18, "N"},
    {19, "%s\n"},
    {20, "***** %s/%s is too long to be backed up *****\n\a"},
    {21, "Brenlow 1.02, backup utility for MAC files on a Kestrix server\n"},
    {22, "help"},
    {23, "The destination path spec cannot have a file spec (%s)\n\a"},
    {24, "File skipped due to lack of space\n"},
    {25, "Insuffucient rights (Read, write, open, create, search, modify needed)\n\a"},
    {26, "Archiving from %s/%s:%s/%s to %s%s%s:%s\n"},
    {27, "Restoring to %s/%s:%s/%s from %s%s%s:%s\n"},
    {28, "File read error on file %s\n\a"},
    {29, "Brenlow complete, %d files restored\n\a"},
    {30, "touched"},
    {31, "Stop Brenlow "},
    {32, "archive"},
    {33, "no files\n"},
    {34, "print"},
    {35, "restore"},
    {36, "Abnormal termination of Brenlow\n\a"},
    {37, "Press any key to begin..."},
    {38, "Executed on %02d/%02d/%04d at %02d:%02d\n"},
    {39, "Replace existing file "},
    {40, "for example... brenlow sys:public/*.dat to sys:archive print subdirectory\n\a"},
    {41, "There is no disk space left\n\a"},
};

TEST(MessageTable, EveryTextByteForByte) {
  ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], static_cast<size_t>(kMessageCount));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.index);
    ASSERT_NE(kMessages[e.index], nullptr);
    EXPECT_EQ(std::string(kMessages[e.index]), std::string(e.text));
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
