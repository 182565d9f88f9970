// SPDX-License-Identifier: MIT
// Saving as a careful tool does, tried through the built tool. The
// destination is opened as a plain open for writing would open it, and
// refused where that would be refused; it is replaced atomically where the
// replacement can be the same file to everyone, written in place where it
// cannot; pipes and devices named by a path are written in place; and no
// temporary file survives a failure, a write error through a closed pipe or
// beyond a size limit, or a signal that ends the tool.
//
// Cases that need another user run the tool as user 65534 and are skipped
// unless the tests run as root (as in CI).

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bitmap_test_files.h"
#include "tests/test_support.h"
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
  struct AppendOnly {
    fs::path dir;
    ~AppendOnly() {
      if (!dir.empty()) SetAppendOnly(dir, false);
    }
  } appendOnly;
  if (c.needs == Needs::kAppendOnly) {
    if (!SetAppendOnly(dir_ / "log", true)) {
      GTEST_SKIP() << "the scratch directory's filesystem has no append-only directories: "
                   << std::strerror(errno);
    }
    appendOnly.dir = dir_ / "log";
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

// A hang-up, interrupt, quit or termination in the middle of a save removes
// the temporary file, keeps the destination, and ends the tool by that
// signal.
TEST_F(SaveSafetyTest, EndingSignalsRemoveTheTemporaryFile) {
  Plant(dir_ / "old.bmp", 0644, geteuid());
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    // The signal goes as soon as the temporary file holds a first buffer's
    // worth; should a fast machine finish first, try a larger image.
    bool interrupted = false;
    for (const char* height : {"6000", "24000", "48000"}) {
      Child child(dir_,
                  {"--src", "in.bmp", "--dst", "old.bmp", "-w", "4000", "-h", height, "-k", "1"});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool sent = false;
      while (!sent && !child.Ended() && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir_, ec)) {
          if (entry.path().filename().string().rfind(".old.bmp.", 0) == 0 &&
              entry.file_size(ec) >= (uint64_t{1} << 20)) {
            child.Signal(signal);
            sent = true;
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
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
