/* What it costs to make new Macintosh files appear whole under their names,
 * three ways, for a restore into an emptied directory: each file has a data
 * fork of 2,000 bytes, the three attributes brenlow writes (netatalk
 * metadata, DOSATTRIB, the server fields) and a "._" file of 1,082 bytes;
 * one syncfs after all are written, before any is placed.
 *
 *   0  under a temporary name each, then renamed into place (the "._" file
 *      first, then the file) with RENAME_NOREPLACE: what brenlow does
 *   1  as unnamed files (O_TMPFILE), linked into place with linkat through
 *      /proc/self/fd (their descriptors held until then)
 *   2  made under their own names at once: no temporary name, no rename,
 *      the floor (a run cut off leaves files that are not whole)
 *
 *   placement DIR MODE COUNT      DIR empty; COUNT files (2 descriptors each
 *                                 are held in mode 1)
 *
 * Build it with the system compiler (cc -O2 -o placement bench/placement.c)
 * and time it with sync after, in interleaved rounds, for example:
 *   for m in 0 1 2; do rm -rf d$m; mkdir d$m; sync;
 *     /usr/bin/time -f "$m %e" sh -c "./placement d$m $m 2500; sync"; done
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static char data[2000], sidecar[1082], metadata[402], dosattrib[24], fields[48];

static void fail(const char *what) {
  perror(what);
  exit(1);
}

/* The forks and attributes of one file, written through its descriptors. */
static void write_file(int fd, int sidecar_fd) {
  if (fsetxattr(fd, "user.org.netatalk.Metadata", metadata, sizeof metadata, 0) != 0 ||
      pwrite(fd, data, sizeof data, 0) != (ssize_t)sizeof data ||
      fsetxattr(fd, "user.DOSATTRIB", dosattrib, sizeof dosattrib, 0) != 0 ||
      fsetxattr(fd, "user.org.kestrix.Server", fields, sizeof fields, 0) != 0 ||
      pwrite(sidecar_fd, sidecar, sizeof sidecar, 0) != (ssize_t)sizeof sidecar) {
    fail("write");
  }
}

static void link_in_place(int fd, int dir_fd, const char *name) {
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc, dir_fd, name, AT_SYMLINK_FOLLOW) != 0) fail("linkat");
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: placement DIR MODE COUNT\n");
    return 2;
  }
  const int mode = atoi(argv[2]), count = atoi(argv[3]);
  const int dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) fail(argv[1]);
  int *held = calloc((size_t)count * 2, sizeof *held);
  if (held == NULL) fail("calloc");
  char name[64], sidecar_name[80], temp[64], temp_sidecar[80];
  for (int i = 0; i < count; ++i) {
    snprintf(name, sizeof name, "F%07d.DAT", i);
    snprintf(temp, sizeof temp, "._._kxnew.12345.0123456789ab.%08x", i);
    const char *made = mode == 0 ? temp : name;
    int fd, sidecar_fd;
    if (mode == 1) {
      fd = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
      sidecar_fd = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
    } else {
      snprintf(sidecar_name, sizeof sidecar_name, "._%s", made);
      fd = openat(dir_fd, made, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      sidecar_fd = openat(dir_fd, sidecar_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0 || sidecar_fd < 0) fail("create");
    write_file(fd, sidecar_fd);
    if (mode == 1) {
      held[2 * i] = fd;
      held[2 * i + 1] = sidecar_fd;
    } else {
      close(fd);
      close(sidecar_fd);
    }
  }
  if (syncfs(dir_fd) != 0) fail("syncfs");
  for (int i = 0; i < count && mode != 2; ++i) {
    snprintf(name, sizeof name, "F%07d.DAT", i);
    snprintf(sidecar_name, sizeof sidecar_name, "._%s", name);
    if (mode == 1) {
      link_in_place(held[2 * i + 1], dir_fd, sidecar_name);
      link_in_place(held[2 * i], dir_fd, name);
      close(held[2 * i]);
      close(held[2 * i + 1]);
      continue;
    }
    snprintf(temp, sizeof temp, "._._kxnew.12345.0123456789ab.%08x", i);
    snprintf(temp_sidecar, sizeof temp_sidecar, "._%s", temp);
    if (renameat2(dir_fd, temp_sidecar, dir_fd, sidecar_name, RENAME_NOREPLACE) != 0 ||
        renameat2(dir_fd, temp, dir_fd, name, RENAME_NOREPLACE) != 0) {
      fail("rename");
    }
  }
  return 0;
}
