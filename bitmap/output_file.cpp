// SPDX-License-Identifier: MIT
#include "bitmap/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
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

// Where an open regular file lives: its directory, opened, and its name
// there. The kernel knows the path by which the file was reached; it counts
// only if that name in that directory still is this very file. False when
// it cannot be known (no /proc, a file already removed, another mount
// namespace).
bool LocateOpenFile(int fd, const struct stat& info, int* directory, std::string* name) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1];
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) || target[0] != '/') {
    return false;
  }
  const std::string path(target, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  const std::string base = path.substr(slash + 1);
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (base.empty()) return false;
  const int dir = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat there {};
  if (::fstatat(dir, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      there.st_dev != info.st_dev || there.st_ino != info.st_ino) {
    ::close(dir);
    return false;
  }
  *directory = dir;
  *name = base;
  return true;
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
          LocateOpenFile(fd, info, &directory, &name)) {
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
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  return OpenExisting(fd, info);
}

bool OutputFile::OpenExisting(int fd, const struct stat& info) {
  // Pipes, devices and terminals cannot be replaced by a rename.
  if (!S_ISREG(info.st_mode)) return OpenInPlace(fd, info);
  int directory = -1;
  std::string name;
  if (!LocateOpenFile(fd, info, &directory, &name)) return OpenInPlace(fd, info);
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
  fd_ = fd;
  return fd >= 0;
}

bool OutputFile::OpenInPlace(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) {
    fd_ = fd;
    return true;
  }
  if (!LockForWriting(fd)) {
    ::close(fd);
    return false;
  }
  // The source itself, still to be read: nothing of it may go yet.
  if (source_.Is(info)) return Stage(fd);
  // All checks are done: only now is the old content given up.
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool OutputFile::Stage(int fd) {
  const int staging = OpenStagingFile();
  if (staging < 0) {
    ::close(fd);
    return false;
  }
  fd_ = staging;
  destination_ = fd;
  return true;
}

bool OutputFile::CopyStagedIntoPlace() {
  struct stat staged {};
  if (::fstat(fd_, &staged) != 0) return false;
  const auto size = static_cast<uint64_t>(staged.st_size);
  // Room first: a full filesystem refuses here, with the old content whole.
  if (size > 0 && ::fallocate(destination_, FALLOC_FL_KEEP_SIZE, 0, staged.st_size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return false;
  }
  // From the first byte copied the old content is given up: signals wait
  // until the new one is whole.
  const SignalsBlocked blocked;
  return CopyFromStart(fd_, destination_, size) && ::ftruncate(destination_, staged.st_size) == 0;
}

// Creates the temporary file beside `name` in `directory` and makes it the
// file written; on success the object owns `directory`. Returns the
// descriptor, or -1 with errno set.
int OutputFile::CreateTemporary(int directory, const std::string& name, unsigned mode) {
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
  if (destination_ >= 0) {
    const bool copied = CopyStagedIntoPlace();
    const int destination = destination_;
    destination_ = -1;
    Discard();
    return ::close(destination) == 0 && copied;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    Discard();
    return false;
  }
  if (temporaryName_.empty()) return true;
  if (::renameat(directory_, temporaryName_.c_str(), directory_, name_.c_str()) != 0) {
    Discard();
    return false;
  }
  // Withdrawn only after the rename: a signal in between finds no file under
  // the temporary name and removes nothing.
  record_.Withdraw();
  temporaryName_.clear();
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
}

}  // namespace bmpscale
