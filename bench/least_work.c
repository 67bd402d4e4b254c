/* The least work an archive of Macintosh files in Samba's form can do, as a
 * yardstick for brenlow's archive: for each file of a server directory tree
 * (data fork NAME, Finder info in user.org.netatalk.Metadata, attributes in
 * user.DOSATTRIB, resource fork in "._NAME"):
 *
 *   open the data fork; read the two attributes; fstat;
 *   open "._NAME" and read its head (the entries' table);
 *   create the archive file; copy_file_range the data fork and the resource
 *   fork into it; append a 128-byte record to the log; write the archive
 *   mark (DOSATTRIB with the archive bit cleared);
 *
 * and one syncfs per 1,024 files (and at the end), before which nothing is
 * durable. No names are checked, no free space asked, nothing shown.
 *
 *   least_work SOURCE_DIR ARCHIVE_DIR     prints the number of files archived
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#define METADATA "user.org.netatalk.Metadata"
#define DOSATTRIB "user.DOSATTRIB"
#define HEAD_BYTES 0x52 /* Samba's "._" head: 26 bytes, then two 12-byte entries */
#define RECORD_BYTES 128
#define SYNC_EVERY 1024

static int archive_fd = -1; /* the archive directory */
static int log_fd = -1;
static long archived;

static void fail(const char* what, const char* name) {
  fprintf(stderr, "least_work: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static uint32_t be32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Copies LENGTH bytes of IN from IN_AT to the end of OUT. */
static void copy_range(int in, off_t in_at, int out, size_t length, const char* name) {
  while (length > 0) {
    ssize_t n = copy_file_range(in, &in_at, out, NULL, length, 0);
    if (n <= 0) fail("copy_file_range", name);
    length -= (size_t)n;
  }
}

/* Where the resource fork (entry 2) lies in an AppleDouble head; 0 when none. */
static size_t resource_entry(const unsigned char* head, ssize_t got, off_t* at) {
  if (got < 26) return 0;
  unsigned count = (unsigned)head[24] << 8 | head[25];
  for (unsigned i = 0; i < count && 26 + 12 * (i + 1) <= (unsigned)got; i++) {
    const unsigned char* entry = head + 26 + 12 * i;
    if (be32(entry) == 2) {
      *at = be32(entry + 4);
      return be32(entry + 8);
    }
  }
  return 0;
}

static void archive_file(int dir_fd, const char* name) {
  unsigned char metadata[512], attrib[64], head[HEAD_BYTES], record[RECORD_BYTES];
  char sidecar[300];
  struct stat st;

  int data = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW);
  if (data < 0) fail("open", name);
  ssize_t meta_len = fgetxattr(data, METADATA, metadata, sizeof metadata);
  ssize_t attrib_len = fgetxattr(data, DOSATTRIB, attrib, sizeof attrib);
  if (fstat(data, &st) != 0) fail("fstat", name);

  snprintf(sidecar, sizeof sidecar, "._%s", name);
  int rsrc = openat(dir_fd, sidecar, O_RDONLY | O_NOFOLLOW);
  off_t rsrc_at = 0;
  size_t rsrc_len = 0;
  if (rsrc >= 0) rsrc_len = resource_entry(head, pread(rsrc, head, sizeof head, 0), &rsrc_at);

  int out = openat(archive_fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) fail("create", name);
  copy_range(data, 0, out, (size_t)st.st_size, name);
  if (rsrc_len > 0) copy_range(rsrc, rsrc_at, out, rsrc_len, name);

  /* The record: the name, the fork lengths and the Finder info. */
  memset(record, 0, sizeof record);
  strncpy((char*)record, name, 32);
  memcpy(record + 32, &st.st_size, sizeof st.st_size);
  memcpy(record + 40, &rsrc_len, sizeof rsrc_len);
  if (meta_len >= 154) memcpy(record + 48, metadata + 122, 32);
  if (write(log_fd, record, sizeof record) != sizeof record) fail("write", "log");

  /* The mark: the attributes (at byte 12 of version 5) without the archive bit. */
  if (attrib_len >= 16) {
    attrib[12] &= (unsigned char)~0x20;
    if (fsetxattr(data, DOSATTRIB, attrib, (size_t)attrib_len, 0) != 0) fail("fsetxattr", name);
  }
  close(out);
  if (rsrc >= 0) close(rsrc);
  close(data);
  if (++archived % SYNC_EVERY == 0 && syncfs(archive_fd) != 0) fail("syncfs", "archive");
}

static void walk(int dir_fd, const char* path) {
  DIR* dir = fdopendir(dir_fd);
  if (!dir) fail("opendir", path);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || name[1] == '.' || name[1] == '_'))
      continue; /* ".", ".." and the "._" files, read beside their data forks */
    if (entry->d_type == DT_DIR) {
      int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY);
      if (sub < 0) fail("open", name);
      walk(sub, name);
    } else if (entry->d_type == DT_REG) {
      archive_file(dir_fd, name);
    }
  }
  closedir(dir);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: least_work SOURCE_DIR ARCHIVE_DIR\n");
    return 2;
  }
  archive_fd = open(argv[2], O_RDONLY | O_DIRECTORY);
  if (archive_fd < 0) fail("open", argv[2]);
  log_fd = openat(archive_fd, "Brenlow.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log_fd < 0) fail("create", "log");
  int source = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (source < 0) fail("open", argv[1]);
  walk(source, argv[1]);
  if (syncfs(archive_fd) != 0) fail("syncfs", "archive");
  printf("%ld\n", archived);
  return 0;
}
