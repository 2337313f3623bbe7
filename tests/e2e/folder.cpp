/*
 * Makes and removes temporary test folders, and reads back all they hold as a map from relative
 * name to bytes, so a folder can be compared before and after a run. TFolder makes a new folder
 * below TestFolderBase when built, writes files and directories and sets times in it, and when
 * destroyed gives the owner back every right before removing everything. TestFolderFileSystem
 * learns what the test folders' file system keeps by trying names, a link, a mode, times and a
 * lookup in another case inside a throwaway TFolder. TOtherFolder keeps its folder only if it lies
 * on another device than the given TFolder.
 */
#include "folder.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace karsvren::e2e {

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string content;
  // In blocks, not a byte at a time: megabytes are read often, and under
  // emulation (tests/filesystems/in-virtual-machine) slowly.
  char block[1 << 16];
  // Each read takes up to 64 KiB. At end of file read fails, but gcount still holds the last
  // partial block: a 100000-byte file appends 65536, then 34464, then stops when gcount is 0. A
  // file that cannot be opened ends the loop at once and gives an empty string.
  while (file.read(block, sizeof block) || file.gcount() > 0) {
    content.append(block, static_cast<std::size_t>(file.gcount()));
  }
  return content;
}

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream state covers both the open and the write, so a missing folder, or one closed to
  // writing, throws here; an existing file is truncated first.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

TFolderContents ContentsOf(const std::filesystem::path& folder) {
  TFolderContents contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Keys are relative to the folder and use "/" whatever the platform separator, e.g.
    // "sub/a.txt"; a directory gets a trailing "/" and an empty value, so an empty directory still
    // shows up.
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_directory()) {
      contents[name + "/"] = "";
    } else {
      contents[name] = ReadWhole(entry.path());
    }
  }
  return contents;
}

}  // namespace

namespace {

// Where test folders are made: KARSVREN_TMPDIR, else the system's temporary
// folder. (TMPDIR is left to the programs run, wine's server among them.)
std::filesystem::path TestFolderBase() {
  const char* asked = std::getenv("KARSVREN_TMPDIR");
  return asked != nullptr ? std::filesystem::path(asked) : std::filesystem::temp_directory_path();
}

}  // namespace

TFolder::TFolder() {
  std::string pattern = (TestFolderBase() / "karsvren-e2e-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, so each TFolder
  // gets a new folder of its own.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TFolder::~TFolder() {
  std::error_code ignored;
  // A test may have taken the rights away; give them back to clean up.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // Each entry's rights are added in the loop body, before the iterator steps into it, so a
  // directory whose rights were taken can still be entered; errors from these calls go into
  // ignored instead of being thrown.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void TFolder::Write(const std::string& name, const std::string& content) const {
  WriteFile(path_ / name, content);
}

void TFolder::MakeDirectory(const std::string& name) const {
  std::filesystem::create_directories(path_ / name);
}

void TFolder::SetModified(const std::string& name, long long seconds) const {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  // Access and modification times both get the given seconds; AT_SYMLINK_NOFOLLOW sets the time of
  // a link itself, not of its target.
  if (utimensat(AT_FDCWD, (path_ / name).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + name);
  }
}

TFolderContents TFolder::Contents() const { return ContentsOf(path_); }

const TFileSystemTraits& TestFolderFileSystem() {
  // Worked out at the first call and kept for the rest of the process; the probe folder is removed
  // when the lambda returns.
  static const TFileSystemTraits traits = [] {
    const TFolder probe;
    TFileSystemTraits found;
    for (const char* name : {"*", "t?", "back\\slash", "caf\xE9"}) {
      // O_EXCL makes each name a new file; any of the four names that cannot be made clears
      // AnyByteNames.
      const int fd = open((probe.Path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) found.AnyByteNames = false;
      if (fd >= 0) close(fd);
    }
    found.SymbolicLinks = symlink("nowhere", (probe.Path() / "link").c_str()) == 0;
    const std::filesystem::path file = probe.Path() / "mode";
    WriteFile(file, "");
    struct stat status {};
    found.PermissionBits =
        chmod(file.c_str(), 0640) == 0 && stat(file.c_str(), &status) == 0 && (status.st_mode & 07777) == 0640;
    for (const time_t seconds : {time_t{86400 * 2}, time_t{7258118400LL}}) {  // 1970, 2200
      const timespec times[2] = {{seconds, 0}, {seconds, 0}};
      // Both times must be set and read back to the exact second; one mismatch leaves the flag
      // false.
      found.TimesOutside1980To2107 = found.TimesOutside1980To2107 &&
                                     utimensat(AT_FDCWD, file.c_str(), times, 0) == 0 &&
                                     stat(file.c_str(), &status) == 0 && status.st_mtim.tv_sec == seconds;
    }
    struct stat folded {};
    // Only "mode" was created, so finding "MODE" means name lookup folds case.
    found.FoldsCase = stat((probe.Path() / "MODE").c_str(), &folded) == 0;
    return found;
  }();
  return traits;
}

TOtherFolder::TOtherFolder(const TFolder& near) {
  const char* asked = std::getenv("KARSVREN_OTHER_TMPDIR");
  const std::filesystem::path base = asked != nullptr ? asked : "/dev/shm";
  std::string pattern = (base / "karsvren-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    whyNot_ = "no folder can be made in " + base.string();
    return;
  }
  struct stat here {}, there {};
  // Equal st_dev means the same file system, so the new folder is removed and Path() stays empty;
  // a failed stat is handled the same way.
  if (stat(near.Path().c_str(), &here) != 0 || stat(pattern.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    std::filesystem::remove_all(pattern);
    whyNot_ = base.string() + " is on the same file system as " + near.Path().string();
    return;
  }
  path_ = pattern;
}

TOtherFolder::~TOtherFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void TOtherFolder::Write(const std::string& name, const std::string& content) const {
  WriteFile(path_ / name, content);
}

TFolderContents TOtherFolder::Contents() const { return ContentsOf(path_); }

}  // namespace karsvren::e2e
