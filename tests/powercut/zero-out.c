// zero-out DEVICE OFFSET LENGTH: asks the disk to write zeros over LENGTH
// bytes at OFFSET (BLKZEROOUT). Where the kernel can, that is one request of
// its own kind (a SCSI disk's WRITE SAME), which qemu's blkdebug driver sees
// as the event "pwritev_zero": the power-cut machine uses it to tell qemu
// that the disk's writes are to fail from now on.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: zero-out DEVICE OFFSET LENGTH\n");
    return 2;
  }
  const int fd = open(argv[1], O_WRONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  uint64_t range[2] = {strtoull(argv[2], NULL, 0), strtoull(argv[3], NULL, 0)};
  if (ioctl(fd, BLKZEROOUT, range) != 0) {
    perror("BLKZEROOUT");
    return 1;
  }
  return close(fd) == 0 ? 0 : 1;
}
