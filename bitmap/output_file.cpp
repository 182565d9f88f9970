// SPDX-License-Identifier: MIT
#include "bitmap/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bitmap/file_writes.h"

namespace bmpscale {
namespace {

// Blocks every signal while it lives, so that a temporary file is never
// created without being announced.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

// ---------------------------------------------------------------------------
// Names and places

// Six letters or digits, unpredictable enough that a clash is rare and
// another user cannot prepare for it.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<uint64_t> counter{0};
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15u);
  }
  std::string suffix(6, 'X');
  for (char& c : suffix) {
    c = kAlphabet[bits % 62];
    bits /= 62;
  }
  return suffix;
}

// Where the regular file reached by `path` lives: its directory, opened,
// and its name there, found by opening the path's own parent directory (and
// following symbolic links one by one) and comparing device and inode with
// the file opened; so it works at any depth, without /proc. False when the
// name found is not this very file, or a link cannot be read.
bool LocateOpenFile(const std::string& path, const struct stat& info, int* directory,
                    std::string* name) {
  std::string current = path;
  int base = AT_FDCWD;
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's limit on links followed
    const size_t slash = current.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? current : current.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : current.substr(0, slash);
    if (leaf.empty() || leaf == "." || leaf == "..") break;
    const int dir = ::openat(base, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (base != AT_FDCWD) ::close(base);
    if (dir < 0) return false;
    struct stat there {};
    if (::fstatat(dir, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      ::close(dir);
      return false;
    }
    if (there.st_dev == info.st_dev && there.st_ino == info.st_ino) {
      *directory = dir;
      *name = leaf;
      return true;
    }
    char target[PATH_MAX];
    const ssize_t length =
        S_ISLNK(there.st_mode) ? ::readlinkat(dir, leaf.c_str(), target, sizeof target) : -1;
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) {
      ::close(dir);
      return false;
    }
    // A relative link goes on from the directory that holds it.
    current.assign(target, static_cast<size_t>(length));
    base = dir;
  }
  if (base != AT_FDCWD) ::close(base);
  return false;
}

// False when the directory's entries cannot be renamed or removed: an
// append-only or immutable directory, where a temporary file would stay.
bool DirectoryTakesRenames(int directory) {
  struct statx info {};
  if (::statx(directory, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) != 0) return true;
  const uint64_t fixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (info.stx_attributes & info.stx_attributes_mask & fixed) == 0;
}

// A temporary file cannot be made for want of permission or of a shorter
// name: writing in place is what a plain open would still do then. Other
// failures (no space, no inodes) would as likely break a write in place, so
// the destination is left alone.
bool CannotCreateHere(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

// Waits for the exclusive lock that saves into one file in place take in
// turn. Filesystems without locks do without.
bool LockForWriting(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
  }
  return true;
}

// An unnamed file in $TMPDIR (or /tmp), readable and writable: nothing of it
// is left whatever ends the process. Filesystems without unnamed files get a
// named one, removed at once.
int OpenStagingFile() {
  const char* setting = ::secure_getenv("TMPDIR");
  const std::string directory = setting != nullptr && setting[0] != '\0' ? setting : "/tmp";
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = directory + "/.bmpscale.XXXXXX";
  const SignalsBlocked blocked;
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

// Copies `count` bytes from the start of `from` over the start of `to`.
bool CopyFromStart(int from, int to, uint64_t count) {
  loff_t in = 0;  // copy_file_range's offsets are 64 bits on every host
  loff_t out = 0;
  bool kernelCopies = true;
  while (static_cast<uint64_t>(out) < count && kernelCopies) {
    const ssize_t n = ::copy_file_range(from, &in, to, &out, count - static_cast<uint64_t>(out), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return false;
    // Older kernels copy only within one filesystem, or not at all.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    kernelCopies = false;
  }
  if (static_cast<uint64_t>(out) < count && ::lseek(to, out, SEEK_SET) != out) return false;
  constexpr size_t kChunk = size_t{1} << 16;
  uint8_t chunk[kChunk];
  while (static_cast<uint64_t>(out) < count) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kChunk, count - static_cast<uint64_t>(out)));
    const ssize_t got = ::pread(from, chunk, want, out);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(to, chunk, static_cast<uint64_t>(got))) return false;
    out += got;
  }
  return true;
}

// True when `info` is the regular file the process's standard output goes
// to: the messages a program prints there would land inside the image (or,
// after a replacement, in a file no longer there).
bool IsStandardOutputFile(const struct stat& info) {
  struct stat out {};
  return S_ISREG(info.st_mode) && ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == info.st_dev &&
         out.st_ino == info.st_ino;
}

// Gives an unnamed file `name` in `directory`. Without the privilege to
// link a descriptor, the kernel links it through its /proc entry.
bool LinkUnnamed(int fd, int directory, const std::string& name) {
  if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, link, directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// True when an unnamed file could later be given a name.
bool CanLinkUnnamed() { return ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0; }

// Makes a rename in `directory` last through a power loss. Best effort: a
// directory the user may not read cannot be opened to be flushed.
void FlushDirectory(int directory) {
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool FlushData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Filesystems that write every overwritten block to a new place, so that
// writing over a file needs as much free room as the bytes written.
bool CopiesOnWrite(int fd) {
  constexpr long kBtrfs = 0x9123683E;
  constexpr long kBcachefs = 0xca451a4e;
  constexpr long kZfs = 0x2fc12fc1;
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return true;
  const auto type = static_cast<long>(info.f_type);
  return type == kBtrfs || type == kBcachefs || type == kZfs;
}

// Writes zero bytes over [from, to) of `fd`.
bool WriteZeros(int fd, uint64_t from, uint64_t to) {
  constexpr size_t kChunk = size_t{1} << 16;
  static const uint8_t kZeros[kChunk] = {};
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, to - from));
    const ssize_t n = ::pwrite(fd, kZeros, want, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += static_cast<uint64_t>(n);
  }
  return true;
}

// Makes sure that `size` bytes can be written over `fd` from its start
// without running out of room, before the first of them is: the old content
// must not be half overwritten when the disk fills up. True when the room is
// there; false, with the file as it was, when it is not or cannot be known.
bool ReserveRoom(int fd, uint64_t size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const auto old = static_cast<uint64_t>(info.st_size);
  if (size == 0) return true;
  bool holes = static_cast<uint64_t>(info.st_blocks) * 512 < std::min(old, size);
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // Without allocation (ext2, ext3): the growth is written as real zero
    // bytes beyond the old end, which stays whole; the old bytes themselves
    // are overwritten where they lie.
    if (size > old && !WriteZeros(fd, old, size)) {
      while (::ftruncate(fd, static_cast<off_t>(old)) != 0 && errno == EINTR) {
      }
      return false;
    }
  } else {
    holes = false;
  }
  // Overwritten blocks that need new ones (copy on write, or holes of a
  // sparse file) are counted against the free room, with a margin for the
  // filesystem's own records. Not a promise against other writers filling
  // the disk at the same time, but no write starts that is known to fail.
  if (holes || CopiesOnWrite(fd)) {
    struct statvfs room {};
    if (::fstatvfs(fd, &room) != 0) return false;
    const uint64_t free = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
    const uint64_t needed = std::min(old, size);
    return free >= needed + needed / 8 + (uint64_t{4} << 20);
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, FileIdentity source) {
  Discard();
  source_ = source;
  // No O_TRUNC: nothing is lost until it is known how the file is written.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      // A link to a file not made yet: create it through the link, as a
      // plain open would, to learn where it goes; then put the new image
      // there by a rename like any new file.
      const int fd = ::open(path.c_str(), kFlags, 0666);
      if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
      }
      int directory = -1;
      std::string name;
      if (S_ISREG(info.st_mode) && info.st_size == 0 &&
          LocateOpenFile(path, info, &directory, &name)) {
        if (::unlinkat(directory, name.c_str(), 0) == 0) {
          ::close(fd);
          return OpenNew(directory, name);
        }
        ::close(directory);
      }
      return OpenInPlace(fd, info);
    }
    // A new name in an existing directory, reached as the kernel resolves it.
    const std::filesystem::path destination(path);
    const std::string name = destination.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    const std::string parent = destination.parent_path().string();
    const int directory =
        ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return false;
    return OpenNew(directory, name);
  }
  // Whatever the path names (or why it cannot be looked at), the open
  // decides, with the kernel's protections.
  const int fd = ::open(path.c_str(), kFlags, 0666);
  if (fd < 0) return false;
  if (::fstat(fd, &info) != 0 || IsStandardOutputFile(info)) {
    ::close(fd);
    return false;
  }
  return OpenExisting(path, fd, info);
}

bool OutputFile::OpenExisting(const std::string& path, int fd, const struct stat& info) {
  // Pipes, devices and terminals cannot be replaced by a rename.
  if (!S_ISREG(info.st_mode)) return OpenInPlace(fd, info);
  int directory = -1;
  std::string name;
  if (!LocateOpenFile(path, info, &directory, &name)) return OpenInPlace(fd, info);
  struct stat place {};
  const bool sticky = ::fstat(directory, &place) == 0 && (place.st_mode & S_ISVTX) != 0;
  const uid_t user = ::geteuid();
  // In a sticky directory only the file's or the directory's owner may
  // rename over the file.
  if (!DirectoryTakesRenames(directory) ||
      (sticky && info.st_uid != user && place.st_uid != user)) {
    ::close(directory);
    return OpenInPlace(fd, info);
  }
  // Readable only by the user until it has the old file's owner and mode.
  const int temporary = CreateTemporary(directory, name, 0600);
  if (temporary < 0) {
    const int error = errno;
    ::close(directory);
    if (CannotCreateHere(error)) return OpenInPlace(fd, info);
    ::close(fd);
    return false;
  }
  overwrites_ = true;
  // A replacement that would change hands (another user's world-writable
  // file) is not the same file to its owner: write that one in place.
  struct stat made {};
  const bool sameOwner =
      ::fstat(temporary, &made) == 0 && made.st_uid == info.st_uid && made.st_gid == info.st_gid;
  if ((!sameOwner && ::fchown(temporary, info.st_uid, info.st_gid) != 0) ||
      ::fchmod(temporary, info.st_mode & 07777) != 0) {
    Discard();
    return OpenInPlace(fd, info);
  }
  ::close(fd);
  return true;
}

bool OutputFile::OpenNew(int directory, const std::string& name) {
  if (DirectoryTakesRenames(directory)) {
    // Mode 0666 under the process's umask, as for any new file.
    if (CreateTemporary(directory, name, 0666) >= 0) return true;
    if (!CannotCreateHere(errno)) {
      ::close(directory);
      return false;
    }
  }
  const int fd =
      ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  ::close(directory);
  way_ = Way::kInPlace;
  fd_ = fd;
  return fd >= 0;
}

bool OutputFile::OpenInPlace(int fd, const struct stat& info) {
  way_ = Way::kInPlace;
  if (!S_ISREG(info.st_mode)) {
    fd_ = fd;
    return true;
  }
  if (!LockForWriting(fd)) {
    ::close(fd);
    return false;
  }
  // Nothing of the old content goes before the new one is whole: not the
  // source still to be read, nor any other file.
  return Stage(fd);
}

bool OutputFile::Stage(int fd) {
  const int staging = OpenStagingFile();
  if (staging < 0) {
    ::close(fd);
    return false;
  }
  way_ = Way::kStaged;
  fd_ = staging;
  destination_ = fd;
  return true;
}

bool OutputFile::CopyStagedIntoPlace() {
  struct stat staged {};
  if (::fstat(fd_, &staged) != 0) return false;
  const auto size = static_cast<uint64_t>(staged.st_size);
  // From the first byte written the old content is given up: signals wait
  // until the new one is whole.
  const SignalsBlocked blocked;
  // Room first: a full filesystem refuses here, with the old content whole.
  if (!ReserveRoom(destination_, size)) return false;
  return CopyFromStart(fd_, destination_, size) && ::ftruncate(destination_, staged.st_size) == 0 &&
         FlushData(destination_);
}

// Creates the temporary file beside `name` in `directory` and makes it the
// file written; on success the object owns `directory`. Returns the
// descriptor, or -1 with errno set.
int OutputFile::CreateTemporary(int directory, const std::string& name, unsigned mode) {
  if (CanLinkUnnamed()) {
    const int fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      way_ = Way::kReplacing;
      unnamed_ = true;
      fd_ = fd;
      directory_ = directory;
      name_ = name;
      return fd;
    }
    // Filesystems without unnamed files get a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  // A hidden name next to the destination keeps the rename within one
  // filesystem, so it is atomic. A name too long for that gets a short one.
  bool shortName = name.size() + 8 > NAME_MAX;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        (shortName ? std::string(".bmpscale") : "." + name) + "." + RandomSuffix();
    int fd = -1;
    int error = 0;
    {
      const SignalsBlocked blocked;
      fd = ::openat(directory, candidate.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
      error = errno;
      if (fd >= 0) record_.Announce(directory, candidate);
    }
    if (fd >= 0) {
      way_ = Way::kReplacing;
      fd_ = fd;
      directory_ = directory;
      name_ = name;
      temporaryName_ = candidate;
      return fd;
    }
    if (error == ENAMETOOLONG && !shortName) {
      shortName = true;
    } else if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return false;
  switch (way_) {
    case Way::kStaged: {
      const bool copied = CopyStagedIntoPlace();
      const int destination = destination_;
      destination_ = -1;
      Discard();
      return ::close(destination) == 0 && copied;
    }
    case Way::kInPlace: {
      const int fd = fd_;
      fd_ = -1;
      return ::close(fd) == 0;
    }
    case Way::kReplacing:
      break;
  }
  const bool ok = CommitReplacement();
  if (!ok) Discard();
  return ok;
}

// The new file takes the destination's name: flushed first when it replaces
// one, so that a power loss cannot leave the name without its bytes.
bool OutputFile::CommitReplacement() {
  if (overwrites_ && !FlushData(fd_)) return false;
  if (!unnamed_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (::renameat(directory_, temporaryName_.c_str(), directory_, name_.c_str()) != 0) {
      return false;
    }
    // Withdrawn only after the rename: a signal in between finds no file
    // under the temporary name and removes nothing.
    record_.Withdraw();
    temporaryName_.clear();
  } else {
    // The name is given only now, and taken over at once, with every signal
    // waiting: only SIGKILL or a crash between the two can leave it.
    const SignalsBlocked blocked;
    bool linked = !overwrites_ && LinkUnnamed(fd_, directory_, name_);
    if (!linked && (overwrites_ || errno == EEXIST)) {
      // An existing name (or one made since the open) is replaced by a
      // rename, which needs a name of its own first.
      const bool shortName = name_.size() + 8 > NAME_MAX;
      for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        const std::string candidate =
            (shortName ? std::string(".bmpscale") : "." + name_) + "." + RandomSuffix();
        if (!LinkUnnamed(fd_, directory_, candidate)) {
          if (errno == EEXIST) continue;
          return false;
        }
        if (::renameat(directory_, candidate.c_str(), directory_, name_.c_str()) != 0) {
          ::unlinkat(directory_, candidate.c_str(), 0);
          return false;
        }
        linked = true;
      }
    }
    if (!linked) return false;
    unnamed_ = false;
    const int fd = fd_;
    fd_ = -1;
    ::close(fd);
  }
  if (overwrites_) FlushDirectory(directory_);
  ::close(directory_);
  directory_ = -1;
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (destination_ >= 0) {
    ::close(destination_);
    destination_ = -1;
  }
  if (!temporaryName_.empty()) {
    ::unlinkat(directory_, temporaryName_.c_str(), 0);
    record_.Withdraw();
    temporaryName_.clear();
  }
  if (directory_ >= 0) {
    ::close(directory_);
    directory_ = -1;
  }
  unnamed_ = false;
  overwrites_ = false;
  way_ = Way::kInPlace;
}

}  // namespace bmpscale
