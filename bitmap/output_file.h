// SPDX-License-Identifier: MIT
// Output files: replaced atomically where that can work, written in place where not.
#pragma once

#include <sys/stat.h>

#include <string>

#include "bitmap/file_identity.h"
#include "bitmap/unfinished_temporaries.h"

namespace bmpscale {

// The file a save writes to, opened as a plain open(2) for writing would
// open it: the kernel resolves the path, with its protections for symbolic
// links and for files in sticky directories, and refuses what it refuses.
//
// The destination is replaced atomically, through a temporary file in its
// directory renamed over it in Commit, when the path names a regular file
// (or nothing yet) and the replacement can be the same file to everyone
// else: the directory lets the user create and rename entries, and the new
// file can keep the old one's owner and group. Otherwise, and for pipes,
// devices and terminals, the destination is written in place, as a shell
// redirection would write it. Which of the two is decided in Open, before
// any byte is written.
//
// A regular file written in place is locked (flock, exclusive) from Open
// until it is closed, so that saves of this library into one file take
// turns. When it is the very file the output is computed from, nothing of
// it is given up before Commit: the output goes to an unnamed temporary in
// $TMPDIR (or /tmp) and is copied over the old content once complete.
//
// Not copyable, as its record of the temporary file is not.
class OutputFile {
 public:
  // Closes the file; a temporary file not committed is removed.
  ~OutputFile();

  // False when the destination cannot be opened for writing: a directory, a
  // missing directory, no permission, a symbolic-link loop, or a temporary
  // file that cannot be made for want of space. `source` is the file still
  // to be read while the output is written, when there is one.
  bool Open(const std::string& path, FileIdentity source = {});
  int fd() const { return fd_; }
  // Closes the file and moves the temporary file over the destination. False
  // when either fails; the temporary file is then removed.
  bool Commit();

 private:
  bool OpenExisting(int fd, const struct stat& info);
  bool OpenNew(int directory, const std::string& name);
  bool OpenInPlace(int fd, const struct stat& info);
  bool Stage(int fd);
  bool CopyStagedIntoPlace();
  int CreateTemporary(int directory, const std::string& name, unsigned mode);
  void Discard();

  FileIdentity source_;
  int fd_ = -1;
  int destination_ = -1;        // the destination, while fd_ is its staging file
  int directory_ = -1;          // the destination's directory while replacing
  std::string name_;            // the destination's name in directory_
  std::string temporaryName_;   // empty when writing in place
  UnfinishedTemporary record_;  // the temporary's entry for signal handlers
};

}  // namespace bmpscale
