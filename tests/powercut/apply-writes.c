// apply-writes LIST_DEVICE OFFSET DEVICE: puts on DEVICE the writes of one
// list, as a drive that had them in its cache at a power cut may have put
// them on its platters. The list lies at byte OFFSET of LIST_DEVICE: the
// eight bytes "KVWRITES", the number of writes (64 bits, little-endian),
// each write's byte offset on DEVICE and length (64 bits each), then the
// writes' bytes one after the other. The writes are made in the list's
// order and synced.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int read_all(int fd, void* buffer, size_t length, uint64_t at) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, (char*)buffer + done, length - done, (off_t)(at + done));
    if (got <= 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

static int write_all(int fd, const void* buffer, size_t length, uint64_t at) {
  size_t done = 0;
  while (done < length) {
    const ssize_t put = pwrite(fd, (const char*)buffer + done, length - done, (off_t)(at + done));
    if (put <= 0) return -1;
    done += (size_t)put;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: apply-writes LIST_DEVICE OFFSET DEVICE\n");
    return 2;
  }
  const int list = open(argv[1], O_RDONLY);
  const int device = open(argv[3], O_WRONLY);
  if (list < 0 || device < 0) {
    perror("open");
    return 1;
  }
  uint64_t at = strtoull(argv[2], NULL, 0);
  char magic[8];
  uint64_t count;
  if (read_all(list, magic, 8, at) != 0 || memcmp(magic, "KVWRITES", 8) != 0 ||
      read_all(list, &count, 8, at + 8) != 0 || count > 1000000) {
    fprintf(stderr, "apply-writes: no list of writes at %s\n", argv[2]);
    return 1;
  }
  uint64_t* table = malloc(count * 16 + 1);
  if (!table || read_all(list, table, count * 16, at + 16) != 0) {
    fprintf(stderr, "apply-writes: the list is cut short\n");
    return 1;
  }
  uint64_t data = at + 16 + count * 16;
  for (uint64_t i = 0; i < count; i++) {
    const uint64_t offset = table[2 * i], length = table[2 * i + 1];
    char* bytes = malloc(length + 1);
    if (!bytes || read_all(list, bytes, length, data) != 0 || write_all(device, bytes, length, offset) != 0) {
      fprintf(stderr, "apply-writes: write %llu failed\n", (unsigned long long)i);
      return 1;
    }
    free(bytes);
    data += length;
  }
  if (fsync(device) != 0) {
    perror("fsync");
    return 1;
  }
  return close(device) == 0 ? 0 : 1;
}
