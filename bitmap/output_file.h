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
// directory put over it in Commit, when the path names a regular file (or
// nothing yet) and the replacement can be the same file to everyone else:
// the directory lets the user create and rename entries, and the new file
// can keep the old one's owner and group. The temporary is unnamed
// (O_TMPFILE) until just before the rename, so that no death of the
// process leaves it behind; filesystems without unnamed files get a named
// one, which signal handlers may remove. Otherwise, and for pipes, devices
// and terminals, the destination is written in place, as a shell
// redirection would write it. Which of the two is decided in Open, before
// any byte is written.
//
// A regular file written in place is locked (flock, exclusive) from Open
// until it is closed, so that saves of this library into one file take
// turns, and nothing of it is given up before Commit: the output goes to
// an unnamed temporary in $TMPDIR (or /tmp) and is copied over the old
// content once complete, with the room for it made sure of first.
//
// What replaces or overwrites an existing file is flushed to the disk
// before it takes the old file's place, and the directory after a rename,
// so that a power loss leaves the old file or the new one; new files are
// not flushed.
//
// Not copyable, as its record of the temporary file is not.
class OutputFile {
 public:
  // Closes the file; a temporary file not committed is removed.
  ~OutputFile();

  // False when the destination cannot be opened for writing: a directory, a
  // missing directory, no permission, a symbolic-link loop, a temporary
  // file that cannot be made for want of space, or the regular file that
  // standard output goes to. `source` is the file still
  // to be read while the output is written, when there is one.
  bool Open(const std::string& path, FileIdentity source = {});
  int fd() const { return fd_; }
  // Puts the output in place: the temporary file over the destination, or
  // the staged output over the old content. False when that fails; the
  // destination is then as it was and the temporary file removed.
  bool Commit();

 private:
  enum class Way { kInPlace, kStaged, kReplacing };

  bool OpenExisting(const std::string& path, int fd, const struct stat& info);
  bool OpenNew(int directory, const std::string& name);
  bool OpenInPlace(int fd, const struct stat& info);
  bool Stage(int fd);
  bool CopyStagedIntoPlace();
  int CreateTemporary(int directory, const std::string& name, unsigned mode);
  bool CommitReplacement();
  void Discard();

  Way way_ = Way::kInPlace;
  FileIdentity source_;
  int fd_ = -1;
  int destination_ = -1;        // the destination, while fd_ is its staging file
  int directory_ = -1;          // the destination's directory while replacing
  std::string name_;            // the destination's name in directory_
  bool overwrites_ = false;     // replacing a file that exists
  bool unnamed_ = false;        // the temporary has no name yet
  std::string temporaryName_;   // the named temporary's name
  UnfinishedTemporary record_;  // the named temporary's entry for signal handlers
};

}  // namespace bmpscale
