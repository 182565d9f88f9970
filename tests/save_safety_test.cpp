// SPDX-License-Identifier: MIT
// Saving as a careful tool does, tried through the built tool. The
// destination is opened as a plain open for writing would open it, and
// refused where that would be refused; it is replaced atomically where the
// replacement can be the same file to everyone, written in place where it
// cannot; pipes and devices named by a path are written in place; a source
// that is its own destination survives until its output is whole; runs into
// one file in place take turns; a source that changes during the run fails
// it; and no temporary file survives a failure, a write error through a
// closed pipe or beyond a size limit, or a signal that ends the tool.
//
// Cases that need another user run the tool as user 65534 and are skipped
// unless the tests run as root (as in CI).

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/bitmap_resample.h>

#include "tests/bitmap_test_files.h"
#include "tests/loop_mount.h"
#include "tests/test_support.h"
#include "tests/tmpfs_mount.h"
#include "tests/tool_process.h"

namespace {

using namespace bmpscale::testing_support;

const std::string kOpenFailed = ToolError(kWriteFileHeaderFailed);
const std::string kWriteFailed = ToolError(kWriteAbrupt);
constexpr int kOtherUser = 65534;
// The tool's umask in these runs: new files get 0640.
constexpr int kUmask = 027;

// Names of 255 and 250 bytes: too long for ".name.XXXXXX".
const std::string kLongestName = std::string(251, 'n') + ".bmp";
const std::string kLongName = std::string(246, 'n') + ".bmp";

const Bytes& OldImage() {
  static const Bytes old = BuildBitmap(1, 1, {1, 2, 3});
  return old;
}

std::vector<std::string> Args(const std::string& destination, const char* side = "3") {
  return {"--src", "in.bmp", "--dst", destination, "-w", side, "-h", side, "-k", "1"};
}

std::string RunPrefix(uint32_t side) { return Loaded("in.bmp", 2, 2) + Resampling(1, side, side); }

// The group of files and directories made for `owner`: the tester's own,
// or the one of the same number.
gid_t GroupOf(uid_t owner) { return owner == geteuid() ? getegid() : owner; }

// A file with the old image, its mode and its owner.
void Plant(const fs::path& path, mode_t mode, uid_t owner) {
  WriteFile(path, OldImage());
  ASSERT_EQ(chown(path.c_str(), owner, GroupOf(owner)), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void MakeDirectory(const fs::path& path, mode_t mode, uid_t owner) {
  fs::create_directory(path);
  ASSERT_EQ(chown(path.c_str(), owner, GroupOf(owner)), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A symbolic link that `owner` planted.
void PlantLink(const std::string& target, const fs::path& link, uid_t owner) {
  fs::create_symlink(target, link);
  ASSERT_EQ(lchown(link.c_str(), owner, GroupOf(owner)), 0) << link;
}

// Sets or clears a directory's append-only attribute; false where the
// filesystem or the process cannot.
bool SetAppendOnly(const fs::path& dir, bool on) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Keeps a directory append-only for as long as it lives, so that the
// scratch directory can be removed after the test.
class AppendOnlyWhileAlive {
 public:
  AppendOnlyWhileAlive() = default;
  AppendOnlyWhileAlive(const AppendOnlyWhileAlive&) = delete;
  AppendOnlyWhileAlive& operator=(const AppendOnlyWhileAlive&) = delete;
  ~AppendOnlyWhileAlive() {
    if (!dir_.empty()) SetAppendOnly(dir_, false);
  }
  // False, with errno, where the filesystem or the process cannot.
  bool Set(const fs::path& dir) {
    if (!SetAppendOnly(dir, true)) return false;
    dir_ = dir;
    return true;
  }

 private:
  fs::path dir_;
};

bool ProtectedSymlinksOn() {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return static_cast<bool>(setting >> value) && value == 1;
}

// Hidden entries anywhere under `dir`: what a save would leave behind.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind('.', 0) == 0) {
      found.push_back(entry.path().lexically_relative(dir).string());
    }
  }
  return found;
}

// Reads a pipe until `enough` bytes came (0: until its end) or nothing came
// for 30 seconds.
Bytes ReadPipe(int fd, size_t enough) {
  Bytes got;
  while (enough == 0 || got.size() < enough) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 30'000) <= 0) break;
    uint8_t buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// Sends `signal` to the tool as soon as the file it writes before putting
// it in place (the temporary) holds a first buffer's worth (1 MiB).
// False when the tool ended first, or 30 seconds went by.
bool SignalOnceTemporaryFills(Child& child, int signal) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!child.Ended() && std::chrono::steady_clock::now() < deadline) {
    if (LargestFileWritten(child.pid()) >= (uint64_t{1} << 20)) {
      child.Signal(signal);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

class SaveSafetyTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Readable by the other user too.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    WriteFile(dir_ / "in.bmp", BuildBitmap(2, 2, DistinctPixels(2, 2)));
    const ToolResult reference = RunTool(dir_, Args("reference.bmp"));
    ASSERT_EQ(reference.status, 0) << reference.out;
    image_ = ReadFile(dir_ / "reference.bmp").value_or(Bytes{});
    fs::remove(dir_ / "reference.bmp");
  }

  // Empty when the tool can run as the other user here, else why not.
  std::string CannotRunAsOtherUser() {
    if (geteuid() != 0) return "needs root to run the tool as another user";
    RunOptions options;
    options.userId = kOtherUser;
    if (RunTool(dir_, {}, options).status != 0) {
      return "the tool cannot be started as user 65534 from its build directory";
    }
    return "";
  }

  Bytes image_;  // what the tool writes for Args(): in.bmp at 3 × 3
};

// ---------------------------------------------------------------------------
// Regular files, links and directories of every kind

enum class Result {
  kCreated,   // a new file
  kReplaced,  // a new file under the old name (another inode)
  kInPlace,   // the old file rewritten (same inode)
  kRefused,   // the write-header message; nothing changed
};

enum class Needs { kNothing, kRoot, kOtherUser, kAppendOnly, kProtectedSymlinks };

constexpr int kSelf = -1;  // the user who ran the tool

struct SaveCase {
  const char* name;
  Needs needs;
  void (*setup)(const fs::path& dir);
  std::string destination;
  std::string file;  // where the image lands or would land; checked afterwards
  Result result;
  mode_t mode;  // of `file` afterwards, type included; 0 when it must not exist
  int owner;
  nlink_t links;
  const char* keepsOldImage = nullptr;  // another name that must keep it
};

void Nothing(const fs::path&) {}

const SaveCase kSaveCases[] = {
    // The user's own files and new names: atomic.
    {"NewFile", Needs::kNothing, Nothing, "new.bmp", "new.bmp", Result::kCreated, S_IFREG | 0640,
     kSelf, 1},
    {"OwnFile", Needs::kNothing, [](const fs::path& d) { Plant(d / "old.bmp", 0604, geteuid()); },
     "old.bmp", "old.bmp", Result::kReplaced, S_IFREG | 0604, kSelf, 1},
    // Replaced means a new file: the other link keeps the old image.
    {"HardLinkedFile", Needs::kNothing,
     [](const fs::path& d) {
       Plant(d / "old.bmp", 0644, geteuid());
       fs::create_hard_link(d / "old.bmp", d / "other.bmp");
     },
     "old.bmp", "old.bmp", Result::kReplaced, S_IFREG | 0644, kSelf, 1, "other.bmp"},
    {"LinkToOwnFile", Needs::kNothing,
     [](const fs::path& d) {
       fs::create_directory(d / "real");
       Plant(d / "real" / "target.bmp", 0600, geteuid());
       fs::create_symlink("real/target.bmp", d / "link.bmp");
     },
     "link.bmp", "real/target.bmp", Result::kReplaced, S_IFREG | 0600, kSelf, 1},
    {"DanglingLink", Needs::kNothing,
     [](const fs::path& d) {
       fs::create_directory(d / "real");
       fs::create_symlink("real/later.bmp", d / "dangling.bmp");
     },
     "dangling.bmp", "real/later.bmp", Result::kCreated, S_IFREG | 0640, kSelf, 1},
    {"LinkLoop", Needs::kNothing,
     [](const fs::path& d) {
       fs::create_symlink("b", d / "a");
       fs::create_symlink("a", d / "b");
     },
     "a", "a", Result::kRefused, S_IFLNK | 0777, kSelf, 1},
    // Too long for ".name.XXXXXX": a shorter temporary name.
    {"LongestNameReplaced", Needs::kNothing,
     [](const fs::path& d) { Plant(d / kLongestName, 0644, geteuid()); }, kLongestName,
     kLongestName, Result::kReplaced, S_IFREG | 0644, kSelf, 1},
    {"LongNameCreated", Needs::kNothing, Nothing, kLongName, kLongName, Result::kCreated,
     S_IFREG | 0640, kSelf, 1},

    // Root replaces another user's file as that user's.
    {"OthersFileReplacedByRoot", Needs::kRoot,
     [](const fs::path& d) { Plant(d / "old.bmp", 0640, kOtherUser); }, "old.bmp", "old.bmp",
     Result::kReplaced, S_IFREG | 0640, kOtherUser, 1},

    // What the other user may not open for writing is refused.
    {"OwnReadOnlyFile", Needs::kOtherUser,
     [](const fs::path& d) {
       MakeDirectory(d / "home", 0755, kOtherUser);
       Plant(d / "home" / "old.bmp", 0444, kOtherUser);
     },
     "home/old.bmp", "home/old.bmp", Result::kRefused, S_IFREG | 0444, kOtherUser, 1},
    {"OthersFileInOwnDirectory", Needs::kOtherUser,
     [](const fs::path& d) {
       MakeDirectory(d / "home", 0755, kOtherUser);
       Plant(d / "home" / "old.bmp", 0644, 0);
     },
     "home/old.bmp", "home/old.bmp", Result::kRefused, S_IFREG | 0644, 0, 1},
    {"NewFileInOthersDirectory", Needs::kOtherUser,
     [](const fs::path& d) { MakeDirectory(d / "locked", 0755, 0); }, "locked/new.bmp",
     "locked/new.bmp", Result::kRefused, 0, 0, 0},
    // What it may open but a rename could not replace as the same file is
    // written in place.
    {"WritableFileInOthersDirectory", Needs::kOtherUser,
     [](const fs::path& d) {
       MakeDirectory(d / "locked", 0755, 0);
       Plant(d / "locked" / "old.bmp", 0666, 0);
     },
     "locked/old.bmp", "locked/old.bmp", Result::kInPlace, S_IFREG | 0666, 0, 1},
    {"OthersWritableFileInStickyDirectory", Needs::kOtherUser,
     [](const fs::path& d) {
       MakeDirectory(d / "shared", 01777, 0);
       Plant(d / "shared" / "old.bmp", 0666, 0);
     },
     "shared/old.bmp", "shared/old.bmp", Result::kInPlace, S_IFREG | 0666, 0, 1},
    {"OthersWritableFileInOwnDirectory", Needs::kOtherUser,
     [](const fs::path& d) {
       MakeDirectory(d / "home", 0755, kOtherUser);
       Plant(d / "home" / "old.bmp", 0666, 0);
     },
     "home/old.bmp", "home/old.bmp", Result::kInPlace, S_IFREG | 0666, 0, 1},
    {"OwnFileInStickyDirectory", Needs::kOtherUser,
     [](const fs::path& d) {
       MakeDirectory(d / "shared", 01777, 0);
       Plant(d / "shared" / "old.bmp", 0640, kOtherUser);
     },
     "shared/old.bmp", "shared/old.bmp", Result::kReplaced, S_IFREG | 0640, kOtherUser, 1},

    // An append-only directory keeps every name it has: no temporary.
    {"FileInAppendOnlyDirectory", Needs::kAppendOnly,
     [](const fs::path& d) {
       fs::create_directory(d / "log");
       Plant(d / "log" / "old.bmp", 0644, geteuid());
     },
     "log/old.bmp", "log/old.bmp", Result::kInPlace, S_IFREG | 0644, kSelf, 1},
    {"NewFileInAppendOnlyDirectory", Needs::kAppendOnly,
     [](const fs::path& d) { fs::create_directory(d / "log"); }, "log/new.bmp", "log/new.bmp",
     Result::kCreated, S_IFREG | 0640, kSelf, 1},

    // Links another user planted in a sticky world-writable directory are
    // not followed, existing target or not.
    {"ProtectedLinkToFile", Needs::kProtectedSymlinks,
     [](const fs::path& d) {
       MakeDirectory(d / "shared", 01777, 0);
       Plant(d / "victim.bmp", 0644, 0);
       PlantLink("../victim.bmp", d / "shared" / "out.bmp", kOtherUser);
     },
     "shared/out.bmp", "victim.bmp", Result::kRefused, S_IFREG | 0644, 0, 1},
    {"ProtectedLinkToNewFile", Needs::kProtectedSymlinks,
     [](const fs::path& d) {
       MakeDirectory(d / "shared", 01777, 0);
       PlantLink("../victim.bmp", d / "shared" / "out.bmp", kOtherUser);
     },
     "shared/out.bmp", "victim.bmp", Result::kRefused, 0, 0, 0},
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveCaseTest : public SaveSafetyTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveCaseTest, EndsAsAPlainOpenWould) {
  const SaveCase& c = GetParam();
  RunOptions options;
  options.fileCreationMask = kUmask;
  const uid_t tester = geteuid();
  if (c.needs == Needs::kOtherUser) {
    const std::string reason = CannotRunAsOtherUser();
    if (!reason.empty()) GTEST_SKIP() << reason;
    options.userId = kOtherUser;
  }
  if (c.needs == Needs::kProtectedSymlinks) {
    if (tester != 0) GTEST_SKIP() << "needs root to plant another user's link";
    if (!ProtectedSymlinksOn()) GTEST_SKIP() << "fs.protected_symlinks is off on this system";
  }
  if (c.needs == Needs::kAppendOnly && tester != 0) {
    GTEST_SKIP() << "needs root to make a directory append-only";
  }
  if (c.needs == Needs::kRoot && tester != 0) GTEST_SKIP() << "needs root to own others' files";
  c.setup(dir_);
  if (HasFatalFailure()) return;
  AppendOnlyWhileAlive appendOnly;
  if (c.needs == Needs::kAppendOnly && !appendOnly.Set(dir_ / "log")) {
    GTEST_SKIP() << "the scratch directory's filesystem has no append-only directories: "
                 << std::strerror(errno);
  }
  const fs::path file = dir_ / c.file;
  struct stat before {};
  const bool existed = lstat(file.c_str(), &before) == 0;
  const bool wasLink = fs::is_symlink(dir_ / c.destination);

  const ToolResult result = RunTool(dir_, Args(c.destination), options);

  const bool refused = c.result == Result::kRefused;
  EXPECT_EQ(result.out, RunPrefix(3) + (refused ? kOpenFailed : Saved(c.destination)));
  EXPECT_EQ(result.status, refused ? 1 : 0);
  EXPECT_EQ(result.err, "");
  struct stat after {};
  if (c.mode == 0) {
    EXPECT_NE(lstat(file.c_str(), &after), 0) << c.file << " was made";
  } else {
    ASSERT_EQ(lstat(file.c_str(), &after), 0) << c.file;
    EXPECT_EQ(after.st_mode, c.mode) << std::oct << after.st_mode;
    const int owner = c.owner == kSelf ? (options.userId >= 0 ? options.userId : tester) : c.owner;
    EXPECT_EQ(after.st_uid, static_cast<uid_t>(owner));
    EXPECT_EQ(after.st_nlink, c.links);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(ReadFile(file), refused ? OldImage() : image_);
    }
    if (c.result == Result::kReplaced) {
      EXPECT_NE(after.st_ino, before.st_ino);
    }
    if (c.result == Result::kInPlace || (refused && existed)) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
  if (c.result == Result::kCreated) {
    EXPECT_FALSE(existed);
  }
  if (c.keepsOldImage != nullptr) {
    EXPECT_EQ(ReadFile(dir_ / c.keepsOldImage), OldImage());
  }
  if (wasLink) {
    EXPECT_TRUE(fs::is_symlink(dir_ / c.destination)) << "the link was replaced";
  }
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, SaveCaseTest, testing::ValuesIn(kSaveCases), CaseName());

// ---------------------------------------------------------------------------
// The source as its own destination, where it must be written in place

// The source of these runs, and a picture of the same size it may be
// rewritten with.
const Bytes& Photo() {
  static const Bytes photo = BuildBitmap(64, 48, DistinctPixels(64, 48));
  return photo;
}

enum class SameFileEnd {
  kSaved,         // the destination holds what a run into another file gives
  kOpenRefused,   // the write-header message; the source untouched
  kWriteRefused,  // the abrupt-write message; the source untouched
};

struct SameFileCase {
  const char* name;
  Needs needs;
  void (*setup)(const fs::path& dir);  // plants the source at `file`
  std::string file;
  std::string source;       // as the tool is told
  std::string destination;  // as the tool is told
  bool sourceOnStandardInput = false;
  bool withoutProc = false;
  const char* size = "30";  // the destination's width and height; 64 × 48 copies
  SameFileEnd end = SameFileEnd::kSaved;
  bool stagingWritable = true;  // false: TMPDIR is a directory the user cannot write to
  uint64_t fileSizeLimit = 0;
  bool stagingElsewhere = false;  // TMPDIR on a tmpfs: the kernel cannot copy across
  bool replaced = false;          // replaced atomically after all: another inode
};

void LockedDirectory(const fs::path& d) {
  MakeDirectory(d / "locked", 0755, 0);
  WriteFile(d / "locked" / "a.bmp", Photo());
  chmod((d / "locked" / "a.bmp").c_str(), 0666);
}

const SameFileCase kSameFileCases[] = {
    // A writable file in a directory the user cannot write, named every way.
    {"SamePath", Needs::kOtherUser, LockedDirectory, "locked/a.bmp", "locked/a.bmp",
     "locked/a.bmp"},
    {"SameSizeCopy", Needs::kOtherUser, LockedDirectory, "locked/a.bmp", "locked/a.bmp",
     "locked/a.bmp", false, false, "64"},
    {"HardLink", Needs::kOtherUser,
     [](const fs::path& d) {
       LockedDirectory(d);
       fs::create_hard_link(d / "locked" / "a.bmp", d / "locked" / "b.bmp");
     },
     "locked/a.bmp", "locked/a.bmp", "locked/b.bmp"},
    {"SymbolicLink", Needs::kOtherUser,
     [](const fs::path& d) {
       LockedDirectory(d);
       fs::create_symlink("locked/a.bmp", d / "link.bmp");
     },
     "locked/a.bmp", "locked/a.bmp", "link.bmp"},
    {"DescriptorPath", Needs::kOtherUser, LockedDirectory, "locked/a.bmp", "locked/a.bmp",
     "/dev/fd/0", true},
    {"StandardInput", Needs::kOtherUser, LockedDirectory, "locked/a.bmp", "/dev/stdin",
     "locked/a.bmp", true},
    // Another user's writable file in the user's own or a sticky directory.
    {"OthersFileInOwnDirectory", Needs::kOtherUser,
     [](const fs::path& d) {
       MakeDirectory(d / "home", 0755, kOtherUser);
       WriteFile(d / "home" / "a.bmp", Photo());
       chmod((d / "home" / "a.bmp").c_str(), 0666);
     },
     "home/a.bmp", "home/a.bmp", "home/a.bmp"},
    {"OthersFileInStickyDirectory", Needs::kOtherUser,
     [](const fs::path& d) {
       MakeDirectory(d / "shared", 01777, 0);
       WriteFile(d / "shared" / "a.bmp", Photo());
       chmod((d / "shared" / "a.bmp").c_str(), 0666);
     },
     "shared/a.bmp", "shared/a.bmp", "shared/a.bmp"},
    // A teammate's file in a group-shared directory: the user may make a
    // file there, but not one owned by the teammate.
    {"TeammatesFileInSharedDirectory", Needs::kOtherUser,
     [](const fs::path& d) {
       fs::create_directory(d / "team");
       chown((d / "team").c_str(), 0, kOtherUser);
       chmod((d / "team").c_str(), 02775);
       WriteFile(d / "team" / "a.bmp", Photo());
       chown((d / "team" / "a.bmp").c_str(), 0, kOtherUser);
       chmod((d / "team" / "a.bmp").c_str(), 0664);
     },
     "team/a.bmp", "team/a.bmp", "team/a.bmp"},
    {"AppendOnlyDirectory", Needs::kAppendOnly,
     [](const fs::path& d) {
       fs::create_directory(d / "log");
       WriteFile(d / "log" / "a.bmp", Photo());
     },
     "log/a.bmp", "log/a.bmp", "log/a.bmp"},
    // Without /proc a file is still found through its path: replaced.
    {"WithoutProc", Needs::kRoot, [](const fs::path& d) { WriteFile(d / "a.bmp", Photo()); },
     "a.bmp", "a.bmp", "a.bmp", false, true, "30", SameFileEnd::kSaved, true, 0, false, true},

    // When the output cannot be staged, or not written whole, the source
    // stays as it was.
    {"NoStagingPlace", Needs::kOtherUser, LockedDirectory, "locked/a.bmp", "locked/a.bmp",
     "locked/a.bmp", false, false, "30", SameFileEnd::kOpenRefused, false},
    {"OutputBeyondSizeLimit", Needs::kOtherUser, LockedDirectory, "locked/a.bmp", "locked/a.bmp",
     "locked/a.bmp", false, false, "300", SameFileEnd::kWriteRefused, true, 100'000},
    // Staged on another filesystem, the output is copied over by reads and
    // writes (300 × 300 takes several pieces of the copy).
    {"StagedOnAnotherFilesystem", Needs::kOtherUser, LockedDirectory, "locked/a.bmp",
     "locked/a.bmp", "locked/a.bmp", false, false, "300", SameFileEnd::kSaved, true, 0, true},
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFileTest : public SaveSafetyTest, public testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, SourceSurvivesUntilItsOutputIsWhole) {
  const SameFileCase& c = GetParam();
  RunOptions options;
  if (c.needs == Needs::kOtherUser) {
    const std::string reason = CannotRunAsOtherUser();
    if (!reason.empty()) GTEST_SKIP() << reason;
    options.userId = kOtherUser;
  } else if (geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  if (c.withoutProc && RunningUnderSanitizer()) {
    GTEST_SKIP() << "the sanitizers' runtime needs /proc";
  }
  c.setup(dir_);
  if (HasFatalFailure()) return;
  AppendOnlyWhileAlive appendOnly;
  if (c.needs == Needs::kAppendOnly && !appendOnly.Set(dir_ / "log")) {
    GTEST_SKIP() << "the scratch directory's filesystem has no append-only directories: "
                 << std::strerror(errno);
  }
  // The output a run into another file gives.
  WriteFile(dir_ / "copy.bmp", Photo());
  const std::vector<std::string> reference = {"--src", "copy.bmp", "--dst", "reference.bmp",
                                              "-w",    c.size,     "-h",    c.size};
  ASSERT_EQ(RunTool(dir_, reference).status, 0);
  const Bytes expected = ReadFile(dir_ / "reference.bmp").value_or(Bytes{});
  fs::remove(dir_ / "copy.bmp");
  fs::remove(dir_ / "reference.bmp");

  std::optional<TmpfsMount> elsewhere;
  if (c.stagingElsewhere) {
    elsewhere.emplace(dir_ / "staging", "16m");
    if (!elsewhere->mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << elsewhere->reason();
  }
  MakeDirectory(dir_ / "staging", c.stagingWritable ? 01777 : 0755, 0);
  options.temporaryDirectory = (dir_ / "staging").string();
  options.withoutProc = c.withoutProc;
  options.fileSizeLimit = c.fileSizeLimit;
  const std::string file = (dir_ / c.file).string();
  if (c.sourceOnStandardInput) options.stdinPath = file.c_str();
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  const ToolResult result = RunTool(
      dir_, {"--src", c.source, "--dst", c.destination, "-w", c.size, "-h", c.size}, options);
  if (result.status == kNoNamespaceStatus) GTEST_SKIP() << "no mount namespace without /proc";

  const uint32_t side = static_cast<uint32_t>(std::stoul(c.size));
  const std::string prefix = Loaded(c.source, 64, 48) + Resampling(3, side, side);
  switch (c.end) {
    case SameFileEnd::kSaved:
      EXPECT_EQ(result.out, prefix + Saved(c.destination));
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(ReadFile(file), expected);
      break;
    case SameFileEnd::kOpenRefused:
      EXPECT_EQ(result.out, prefix + kOpenFailed);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(ReadFile(file), Photo());
      break;
    case SameFileEnd::kWriteRefused:
      EXPECT_EQ(result.out, prefix + kWriteFailed);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(ReadFile(file), Photo());
      break;
  }
  EXPECT_EQ(result.err, "");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  if (c.replaced) {
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
  } else {
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
  }
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(dir_ / "staging"));
}

INSTANTIATE_TEST_SUITE_P(Table, SameFileTest, testing::ValuesIn(kSameFileCases), CaseName());

// The source as its own destination on a small filesystem of each kind:
// where the room for the copy over it is not there (the output outgrows
// the disk; on a filesystem that copies on write, any overwrite of a full
// disk), the save is refused before a byte of the source is overwritten.
struct FullDiskCase {
  const char* name;
  const char* type;  // for mkfs and mount
  int megabytes;
  uint32_t width, height;  // of the source
  const char* size;        // the output's width and height
  bool fill;               // the disk filled up before the run
  int freeMegabytes;       // then this much made free again
  bool saved;              // else refused with the abrupt-write message
};

const FullDiskCase kFullDiskCases[] = {
    // No allocation ahead of writing: the growth is written as zero bytes.
    {"Ext2Outgrown", "ext2", 8, 451, 300, "2000x1500", false, 0, false},
    {"Ext3Outgrown", "ext3", 8, 451, 300, "2000x1500", false, 0, false},
    {"Ext2Grown", "ext2", 8, 451, 300, "600x400", false, 0, true},
    // Overwriting in place needs no room.
    {"Ext2FullShrunk", "ext2", 32, 2000, 1500, "1999x1499", true, 0, true},
    {"Ext4Outgrown", "ext4", 8, 451, 300, "2000x1500", false, 0, false},
    // Copy on write: every block overwritten needs a new one.
    {"BtrfsFullShrunk", "btrfs", 256, 2000, 1500, "1999x1499", true, 3, false},
    {"BtrfsGrown", "btrfs", 256, 451, 300, "600x400", false, 0, true},
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskTest : public SaveSafetyTest, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, SourceSurvivesAFullDisk) {
  const FullDiskCase& c = GetParam();
  const std::string reason = CannotRunAsOtherUser();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::string size = c.size;
  const std::string width = size.substr(0, size.find('x'));
  const std::string height = size.substr(size.find('x') + 1);
  const Bytes photo = BuildBitmap(c.width, c.height, DistinctPixels(c.width, c.height));
  WriteFile(dir_ / "copy.bmp", photo);
  ASSERT_EQ(
      RunTool(dir_, {"--src", "copy.bmp", "--dst", "reference.bmp", "-w", width, "-h", height})
          .status,
      0);
  const Bytes expected = ReadFile(dir_ / "reference.bmp").value_or(Bytes{});
  fs::remove(dir_ / "reference.bmp");

  LoopMount disk(dir_ / "disk", c.type, c.megabytes);
  if (!disk.mounted()) GTEST_SKIP() << "no " << c.type << " loop filesystem: " << disk.reason();
  // The disk's root belongs to root: the other user writes the file in place.
  const fs::path file = dir_ / "disk" / "a.bmp";
  WriteFile(file, photo);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  if (c.fill) {
    const int filler =
        open((dir_ / "disk" / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const Bytes block(size_t{1} << 16, 7);
    off_t written = 0;
    while (write(filler, block.data(), block.size()) > 0) written += 1 << 16;
    ASSERT_EQ(ftruncate(filler, std::max<off_t>(0, written - (off_t{c.freeMegabytes} << 20))), 0);
    syncfs(filler);
    close(filler);
  }
  MakeDirectory(dir_ / "staging", 01777, 0);
  RunOptions options;
  options.userId = kOtherUser;
  options.temporaryDirectory = (dir_ / "staging").string();
  const std::string path = "disk/a.bmp";

  const ToolResult result =
      RunTool(dir_, {"--src", path, "--dst", path, "-w", width, "-h", height}, options);

  const std::string prefix =
      Loaded(path, c.width, c.height) + Resampling(3, static_cast<uint32_t>(std::stoul(width)),
                                                   static_cast<uint32_t>(std::stoul(height)));
  EXPECT_EQ(result.out, prefix + (c.saved ? Saved(path) : kWriteFailed));
  EXPECT_EQ(result.status, c.saved ? 0 : 1);
  EXPECT_EQ(ReadFile(file), c.saved ? expected : photo);
  EXPECT_TRUE(fs::is_empty(dir_ / "staging"));
}

INSTANTIATE_TEST_SUITE_P(Table, FullDiskTest, testing::ValuesIn(kFullDiskCases), CaseName());

// Runs into one file written in place take turns: it ends as one run's
// whole output, never as rows of several.
TEST_F(SaveSafetyTest, ConcurrentInPlaceSavesTakeTurns) {
  const std::string reason = CannotRunAsOtherUser();
  if (!reason.empty()) GTEST_SKIP() << reason;
  MakeDirectory(dir_ / "locked", 0755, 0);
  Plant(dir_ / "locked" / "out.bmp", 0666, 0);
  constexpr int kRuns = 16;
  const auto args = [](const std::string& destination, int run) {
    const std::string width = std::to_string(600 + 7 * run);
    const std::string height = std::to_string(500 - 3 * run);
    return std::vector<std::string>{"--src", "in.bmp", "--dst", destination, "-w",
                                    width,   "-h",     height,  "-k",        "1"};
  };
  std::vector<Bytes> outputs;
  for (int run = 0; run < kRuns; ++run) {
    ASSERT_EQ(RunTool(dir_, args("one.bmp", run)).status, 0);
    outputs.push_back(ReadFile(dir_ / "one.bmp").value_or(Bytes{}));
  }
  fs::remove(dir_ / "one.bmp");
  RunOptions options;
  options.userId = kOtherUser;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Child>> children;
    for (int run = 0; run < kRuns; ++run) {
      children.push_back(std::make_unique<Child>(dir_, args("locked/out.bmp", run), options));
    }
    for (auto& child : children) EXPECT_EQ(child->Wait().status, 0);
    const Bytes final = ReadFile(dir_ / "locked" / "out.bmp").value_or(Bytes{});
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), final), outputs.end())
        << "round " << round << ": a file of " << final.size() << " bytes that no run wrote";
  }
}

// A source rewritten while the tool reads it would give rows of two pictures:
// the run fails as a read error, and the destination stays as it was.
TEST_F(SaveSafetyTest, SourceRewrittenDuringTheRunIsAReadError) {
  const struct {
    const char* name;
    int flags;  // how the rewrite opens the source
  } rewrites[] = {{"OverwrittenInPlace", O_WRONLY}, {"TruncatedAndCopied", O_WRONLY | O_TRUNC}};
  Plant(dir_ / "old.bmp", 0644, geteuid());
  for (const auto& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.name);
    bool rewritten = false;
    for (const uint32_t height : {2000u, 4000u, 8000u}) {
      const Bytes first = BuildBitmap(3000, height, Bytes(size_t{3000} * height * 3, 40));
      const Bytes second = BuildBitmap(3000, height, Bytes(size_t{3000} * height * 3, 200));
      WriteFile(dir_ / "big.bmp", first);
      // The rewrite must show in the times, whatever the clock's grain.
      const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "big.bmp").c_str(), past, 0), 0);
      const std::string rows = std::to_string(height - 1);
      Child child(dir_, {"--src", "big.bmp", "--dst", "old.bmp", "-w", "2999", "-h", rows});
      const bool stopped = SignalOnceTemporaryFills(child, SIGSTOP);
      if (stopped) {
        const int fd = open((dir_ / "big.bmp").c_str(), rewrite.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
        close(fd);
        child.Signal(SIGCONT);
      }
      const ToolResult result = child.Wait();
      if (!stopped) continue;  // finished first: try a larger picture
      EXPECT_EQ(result.out, Loaded("big.bmp", 3000, height) + Resampling(3, 2999, height - 1) +
                                ToolError(kReadAbrupt));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(ReadFile(dir_ / "old.bmp"), OldImage());
      EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
      rewritten = true;
      break;
    }
    ASSERT_TRUE(rewritten) << "the run always finished before its source could be rewritten";
  }
}

// Every way but a rewrite that a source's record changes while it is read:
// another name put over it, a name removed or added, a new mode. Its bytes
// are those it had, so the run succeeds.
TEST_F(SaveSafetyTest, SourceRenamedLinkedOrChmodedDuringTheRunIsNoError) {
  const struct {
    const char* name;
    void (*change)(const fs::path& dir);
  } changes[] = {
      {"RenamedOver",
       [](const fs::path& d) {
         WriteFile(d / "next.bmp", OldImage());
         fs::rename(d / "next.bmp", d / "big.bmp");
       }},
      {"Unlinked", [](const fs::path& d) { fs::remove(d / "big.bmp"); }},
      {"HardLinked",
       [](const fs::path& d) { fs::create_hard_link(d / "big.bmp", d / "more.bmp"); }},
      {"Chmoded", [](const fs::path& d) { chmod((d / "big.bmp").c_str(), 0600); }},
  };
  const Bytes picture = BuildBitmap(3000, 4000, Bytes(size_t{3000} * 4000 * 3, 90));
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    WriteFile(dir_ / "big.bmp", picture);
    fs::remove(dir_ / "more.bmp");
    Child child(dir_, {"--src", "big.bmp", "--dst", "out.bmp", "-w", "2999", "-h", "3999"});
    ASSERT_TRUE(SignalOnceTemporaryFills(child, SIGSTOP));
    change.change(dir_);
    child.Signal(SIGCONT);
    const ToolResult result = child.Wait();
    EXPECT_EQ(result.out,
              Loaded("big.bmp", 3000, 4000) + Resampling(3, 2999, 3999) + Saved("out.bmp"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fs::file_size(dir_ / "out.bmp"), 54 + uint64_t{3000 * 3} * 3999);
  }
}

// A rewrite whose modification time is put back is still a rewrite: the
// change time gives it away.
TEST_F(SaveSafetyTest, SourceRewrittenWithItsTimeRestoredIsAReadError) {
  Plant(dir_ / "old.bmp", 0644, geteuid());
  const Bytes first = BuildBitmap(3000, 4000, Bytes(size_t{3000} * 4000 * 3, 40));
  const Bytes second = BuildBitmap(3000, 4000, Bytes(size_t{3000} * 4000 * 3, 200));
  WriteFile(dir_ / "big.bmp", first);
  struct stat before {};
  ASSERT_EQ(stat((dir_ / "big.bmp").c_str(), &before), 0);
  Child child(dir_, {"--src", "big.bmp", "--dst", "old.bmp", "-w", "2999", "-h", "3999"});
  ASSERT_TRUE(SignalOnceTemporaryFills(child, SIGSTOP));
  const int fd = open((dir_ / "big.bmp").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
  child.Signal(SIGCONT);
  const ToolResult result = child.Wait();
  EXPECT_EQ(result.out,
            Loaded("big.bmp", 3000, 4000) + Resampling(3, 2999, 3999) + ToolError(kReadAbrupt));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(dir_ / "old.bmp"), OldImage());
}

// ---------------------------------------------------------------------------
// Files written in place keep their old bytes until the new ones are whole

// A failure or an ending signal in the middle of a save in place leaves the
// file exactly as it was: the output is staged elsewhere first.
TEST_F(SaveSafetyTest, InPlaceSaveThatFailsLeavesTheFileAsItWas) {
  const std::string reason = CannotRunAsOtherUser();
  if (!reason.empty()) GTEST_SKIP() << reason;
  MakeDirectory(dir_ / "locked", 0755, 0);
  MakeDirectory(dir_ / "staging", 01777, 0);
  RunOptions options;
  options.userId = kOtherUser;
  options.temporaryDirectory = (dir_ / "staging").string();
  {
    SCOPED_TRACE("write error");
    Plant(dir_ / "locked" / "old.bmp", 0666, 0);
    RunOptions limited = options;
    limited.fileSizeLimit = 100'000;
    const ToolResult result = RunTool(dir_, Args("locked/old.bmp", "300"), limited);
    EXPECT_EQ(result.out, RunPrefix(300) + kWriteFailed);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(dir_ / "locked" / "old.bmp"), OldImage());
  }
  {
    SCOPED_TRACE("ending signal");
    Plant(dir_ / "locked" / "old.bmp", 0666, 0);
    Child child(
        dir_,
        {"--src", "in.bmp", "--dst", "locked/old.bmp", "-w", "4000", "-h", "48000", "-k", "1"},
        options);
    ASSERT_TRUE(SignalOnceTemporaryFills(child, SIGTERM));
    EXPECT_EQ(child.Wait().status, -SIGTERM);
    EXPECT_EQ(ReadFile(dir_ / "locked" / "old.bmp"), OldImage());
  }
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(dir_ / "staging"));
}

// A library caller saving pixels mapped from the very file it saves to,
// written in place (as from Python, write_bmp(p, np.memmap(p, ...))): the
// mapping stays readable, as the old bytes stay until the new ones are whole.
TEST_F(SaveSafetyTest, InPlaceSaveFromAMappingOfItself) {
  const std::string reason = CannotRunAsOtherUser();
  if (!reason.empty()) GTEST_SKIP() << reason;
  MakeDirectory(dir_ / "locked", 0755, 0);
  MakeDirectory(dir_ / "staging", 01777, 0);
  constexpr uint32_t kWidth = 400;  // rows without pad bytes
  constexpr uint32_t kHeight = 300;
  const Bytes rgb = DistinctPixels(kWidth, kHeight);
  const fs::path file = dir_ / "locked" / "p.bmp";
  WriteFile(file, BuildBitmap(kWidth, kHeight, rgb));
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  const Bytes before = ReadFile(file).value_or(Bytes{});
  const std::string staging = (dir_ / "staging").string();
  const pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setenv("TMPDIR", staging.c_str(), 1) != 0) {
      _exit(2);
    }
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const uint64_t size = before.size();
    void* mapped = fd < 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) _exit(3);
    std::string error;
    const bool saved = bmpscale::SaveBitmapImage(file.string(), bmpscale::PixelOrder::kFileOrder,
                                                 static_cast<const uint8_t*>(mapped) + 54,
                                                 size - 54, kWidth, kHeight, &error);
    _exit(saved ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_TRUE(fs::is_empty(dir_ / "staging"));
}

// The regular file that standard output goes to is refused as a
// destination, by whatever name: the messages would land inside the image.
// What it holds afterwards is what a shell redirection made of it, and the
// messages.
TEST_F(SaveSafetyTest, StandardOutputFileIsRefusedAsTheDestination) {
  const bool asOtherUser = CannotRunAsOtherUser().empty();
  if (asOtherUser) {
    MakeDirectory(dir_ / "locked", 0755, 0);
  }
  struct Case {
    const char* destination;  // as the tool is told
    const char* file;         // standard output
    bool appends;
    bool otherUser;  // written in place by user 65534
  };
  const Case cases[] = {
      {"/dev/stdout", "out.bmp", false, false},
      {"/dev/stdout", "out.bmp", true, false},
      {"out.bmp", "out.bmp", false, false},
      {"/dev/fd/1", "out.bmp", true, false},
      {"/dev/stdout", "locked/out.bmp", false, true},
      {"/dev/stdout", "locked/out.bmp", true, true},
      {"locked/out.bmp", "locked/out.bmp", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.destination) + (c.appends ? " >> " : " > ") + c.file);
    if (c.otherUser && !asOtherUser) continue;
    const fs::path file = dir_ / c.file;
    Plant(file, 0666, c.otherUser ? 0 : geteuid());
    if (!c.appends) fs::resize_file(file, 0);  // as > does
    RunOptions options;
    options.stdoutPath = file.c_str();
    options.stdoutAppends = c.appends;
    if (c.otherUser) options.userId = kOtherUser;
    const ToolResult result = RunTool(dir_, Args(c.destination), options);
    EXPECT_EQ(result.status, 1);
    const std::string lines = RunPrefix(3) + kOpenFailed;
    Bytes expected = c.appends ? OldImage() : Bytes{};
    expected.insert(expected.end(), lines.begin(), lines.end());
    EXPECT_EQ(ReadFile(file), expected);
  }
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
}

// A destination whose absolute path is longer than PATH_MAX is found through
// the path as given, and replaced atomically like any other.
TEST_F(SaveSafetyTest, DestinationDeeperThanPathMaxIsReplaced) {
  // Two chains of directories, each well within PATH_MAX, the second inside
  // the first; short links lead into them.
  const std::string step(200, 'd');
  fs::path first = dir_ / "a";
  fs::path second = first;
  for (int i = 0; i < 12; ++i) first /= step;
  fs::create_directories(first);
  fs::path inner = "b";
  for (int i = 0; i < 12; ++i) inner /= step;
  const int outer = open(first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(outer, 0);
  // Made relative to the first chain's end: the whole path is too long to name.
  fs::path made;
  for (const auto& part : inner) {
    made /= part;
    ASSERT_EQ(mkdirat(outer, made.c_str(), 0755), 0) << std::strerror(errno);
  }
  ASSERT_EQ(symlinkat(first.c_str(), AT_FDCWD, (dir_ / "one").c_str()), 0);
  ASSERT_EQ(symlinkat(inner.c_str(), outer, "two"), 0);
  close(outer);
  const fs::path work = dir_ / "one" / "two";
  WriteFile(work / "in.bmp", BuildBitmap(2, 2, DistinctPixels(2, 2)));
  Plant(work / "old.bmp", 0644, geteuid());
  struct stat before {};
  ASSERT_EQ(stat((work / "old.bmp").c_str(), &before), 0);

  const ToolResult result = RunTool(work, Args("old.bmp"));

  EXPECT_EQ(result.out, RunPrefix(3) + Saved("old.bmp"));
  EXPECT_EQ(result.status, 0);
  struct stat after {};
  ASSERT_EQ(stat((work / "old.bmp").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
  EXPECT_EQ(ReadFile(work / "old.bmp"), image_);
  // The second chain moves out, so that both can be removed by name.
  fs::rename(first / "b", dir_ / "b");
}

// Without /proc an unprivileged user cannot name an unnamed file: the
// temporary is named from the start, and an ending signal removes it.
TEST_F(SaveSafetyTest, NamedTemporaryWithoutProcIsRemovedOnASignal) {
  const std::string reason = CannotRunAsOtherUser();
  if (!reason.empty()) GTEST_SKIP() << reason;
  if (RunningUnderSanitizer()) GTEST_SKIP() << "the sanitizers' runtime needs /proc";
  MakeDirectory(dir_ / "home", 0755, kOtherUser);
  Plant(dir_ / "home" / "old.bmp", 0644, kOtherUser);
  RunOptions options;
  options.userId = kOtherUser;
  options.withoutProc = true;
  {
    SCOPED_TRACE("saved");
    struct stat before {};
    ASSERT_EQ(stat((dir_ / "home" / "old.bmp").c_str(), &before), 0);
    const ToolResult result = RunTool(dir_, Args("home/old.bmp"), options);
    if (result.status == kNoNamespaceStatus) GTEST_SKIP() << "no mount namespace without /proc";
    EXPECT_EQ(result.out, RunPrefix(3) + Saved("home/old.bmp"));
    struct stat after {};
    ASSERT_EQ(stat((dir_ / "home" / "old.bmp").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(ReadFile(dir_ / "home" / "old.bmp"), image_);
  }
  {
    SCOPED_TRACE("ended by SIGTERM");
    Plant(dir_ / "home" / "old.bmp", 0644, kOtherUser);
    Child child(
        dir_, {"--src", "in.bmp", "--dst", "home/old.bmp", "-w", "4000", "-h", "48000", "-k", "1"},
        options);
    ASSERT_TRUE(SignalOnceTemporaryFills(child, SIGTERM));
    EXPECT_EQ(child.Wait().status, -SIGTERM);
    EXPECT_EQ(ReadFile(dir_ / "home" / "old.bmp"), OldImage());
  }
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
}

// A program that calls the library has no handler to remove a temporary
// file, and SIGKILL leaves no program one: the temporary has no name until
// it takes the destination's, so whatever ends a save leaves nothing.
TEST_F(SaveSafetyTest, AnySaveEndedByASignalLeavesNoTemporary) {
  Plant(dir_ / "old.bmp", 0644, geteuid());
  for (const int signal : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      ::signal(signal, SIG_DFL);
      std::string error;
      const bool saved = bmpscale::ResampleBitmapFile(
          (dir_ / "in.bmp").string(), (dir_ / "old.bmp").string(), 4000, 48000, 1, &error);
      _exit(saved ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LargestFileWritten(caller) < (uint64_t{1} << 20) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(caller, signal);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(ReadFile(dir_ / "old.bmp"), OldImage());
    EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// Pipes and devices named by a path

TEST_F(SaveSafetyTest, PipesAndDevicesNamedByAPathAreWrittenInPlace) {
  // Standard output is a pipe here. The messages wait in its buffer until
  // the end, so they follow the image.
  for (const char* destination : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(destination);
    const ToolResult result = RunTool(dir_, Args(destination));
    Bytes expected = image_;
    const std::string lines = RunPrefix(3) + Saved(destination);
    expected.insert(expected.end(), lines.begin(), lines.end());
    EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), expected);
    EXPECT_EQ(result.status, 0);
  }
  if (fs::exists("/dev/null")) {
    const ToolResult result = RunTool(dir_, Args("/dev/null"));
    EXPECT_EQ(result.out, RunPrefix(3) + Saved("/dev/null"));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }

  // A named pipe, read while the tool writes.
  ASSERT_EQ(mkfifo((dir_ / "pipe.bmp").c_str(), 0600), 0);
  const int reader = open((dir_ / "pipe.bmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Child child(dir_, Args("pipe.bmp"));
  const Bytes got = ReadPipe(reader, 0);
  close(reader);
  const ToolResult result = child.Wait();
  EXPECT_EQ(result.out, RunPrefix(3) + Saved("pipe.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(got, image_);
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe.bmp"));
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Interruptions

// A write to a closed pipe or beyond the file-size limit is a write error:
// its message, status 1, and the temporary file gone.
TEST_F(SaveSafetyTest, ClosedPipesAndSizeLimitsAreWriteErrors) {
  // 300 × 300 is 270,054 bytes: more than a pipe holds and than the limit.
  const std::string out = RunPrefix(300) + kWriteFailed;
  Plant(dir_ / "old.bmp", 0644, geteuid());
  {
    SCOPED_TRACE("file-size limit");
    RunOptions options;
    options.fileSizeLimit = 100'000;
    const ToolResult result = RunTool(dir_, Args("old.bmp", "300"), options);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(dir_ / "old.bmp"), OldImage());
  }
  ASSERT_EQ(mkfifo((dir_ / "pipe.bmp").c_str(), 0600), 0);
  for (const bool destinationIsStandardOutput : {false, true}) {
    SCOPED_TRACE(destinationIsStandardOutput ? "standard output closed" : "destination closed");
    const int reader = open((dir_ / "pipe.bmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunOptions options;
    const std::string stdoutPath = (dir_ / "pipe.bmp").string();
    if (destinationIsStandardOutput) options.stdoutPath = stdoutPath.c_str();
    Child child(dir_, Args(destinationIsStandardOutput ? "/dev/stdout" : "pipe.bmp", "300"),
                options);
    // The reader goes away after the headers.
    EXPECT_GE(ReadPipe(reader, 54).size(), 54u);
    close(reader);
    const ToolResult result = child.Wait();
    // With standard output gone, so are the messages; the status remains.
    EXPECT_EQ(result.out, destinationIsStandardOutput ? "" : out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
}

// Every signal whose default action ends the process, but SIGPIPE and
// SIGXFSZ (write errors, above) and SIGKILL.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

// A signal that ends the tool in the middle of a save removes the temporary
// file, keeps the destination, and ends the tool by that signal.
TEST_F(SaveSafetyTest, EndingSignalsRemoveTheTemporaryFile) {
  Plant(dir_ / "old.bmp", 0644, geteuid());
  for (const int signal : EndingSignals()) {
    SCOPED_TRACE(strsignal(signal));
    // The signal goes as soon as the temporary file holds a first buffer's
    // worth; should a fast machine finish first, try a larger image.
    bool interrupted = false;
    for (const char* height : {"6000", "24000", "48000"}) {
      Child child(dir_,
                  {"--src", "in.bmp", "--dst", "old.bmp", "-w", "4000", "-h", height, "-k", "1"});
      SignalOnceTemporaryFills(child, signal);
      const ToolResult result = child.Wait();
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
      const uint64_t size = fs::file_size(dir_ / "old.bmp");
      if (result.status == -signal && size == OldImage().size()) {
        EXPECT_EQ(ReadFile(dir_ / "old.bmp"), OldImage());
        interrupted = true;
        break;
      }
      // Finished first, or the signal came just after the rename: the new
      // image is complete.
      EXPECT_TRUE(result.status == 0 || result.status == -signal) << result.status;
      EXPECT_EQ(size, 54 + uint64_t{4000} * 3 * std::stoull(height));
      Plant(dir_ / "old.bmp", 0644, geteuid());
    }
    ASSERT_TRUE(interrupted) << "the save always finished before it could be interrupted";
  }
}

}  // namespace
