// The copy under way of a move to another file system: a new file in the
// target's folder, without a name where the file system allows one,
// otherwise under a private copy name, locked (and hidden where files carry
// such a mark) for its whole life. Until it is given its name no trace of
// it stays behind; a run killed meanwhile leaves the privately named file,
// which the next move into that folder removes (leftover_copies.h).
#pragma once

#include <string>

#include "platform/file_system.h"

namespace karsvren {

class TCopyUnderWay {
 public:
  TCopyUnderWay(IFileSystem& files, const std::string& folder, const TFolderFacts& facts);
  // Removes the copy unless it has been given its name and kept it.
  ~TCopyUnderWay();
  TCopyUnderWay(const TCopyUnderWay&) = delete;
  TCopyUnderWay& operator=(const TCopyUnderWay&) = delete;

  bool IsOpen() const { return file_ != kNoFile; }
  TFile File() const { return file_; }

  // Gives the finished copy the name `target`, never replacing an entry;
  // a copy made under a private name is closed then. False when it has not; the
  // name may hold the copy all the same (HoldsName tells), where a step
  // after the naming failed.
  [[nodiscard]] bool GiveName(const std::string& target);
  // Whether the name `target` holds this copy now.
  [[nodiscard]] bool HoldsName(const std::string& target);
  // Removes the name `target` while it still holds this copy; never by
  // that name, which another program may have pointed at a file of its own
  // meanwhile: that file keeps it.
  void TakeNameBack(const std::string& target);
  // Removes the private name where it still holds the copy, closes the
  // copy, and only then syncs its folder where the copy has its new name.
  // What the copy holds is not touched again after this.
  void Close();

 private:
  void MakeNamedCopy(const std::string& folder, const TFolderFacts& facts);

  IFileSystem& files_;
  std::string folder_;
  TFile file_ = kNoFile;
  std::string privateName_;  // empty while the copy has no name of this run's own
  bool hidden_ = false;
  bool goesOnClose_ = false;  // marked to be removed with its last handle
  bool named_ = false;
  TEntry created_;  // the privately named copy, as it was made
  TEntry own_;      // the copy, as it was given its name
};

}  // namespace karsvren
