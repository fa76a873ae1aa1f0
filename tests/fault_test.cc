// Faults from outside the module: an allocation that fails, a write or close
// that fails (file size limit, full file system) and an output directory or
// file the user may not write. Each must give its one message and status 1,
// leave an existing ModData.h as it was and leave no temporary file behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <set>
#include <string>
#include <vector>

#include "test.h"

namespace fs = std::filesystem;

namespace {

const char kPrevious[] = "// the ModData.h of an earlier run\n";

bool Succeeds(const std::string& command) {
  int raw = std::system(command.c_str());
  return raw != -1 && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// Two patterns and two samples, with an empty slot between the samples.
Bytes TwoPatternsTwoSamples() {
  ModBuilder mod;
  mod.songLength = 3;
  mod.order[0] = 0;
  mod.order[1] = 1;
  mod.order[2] = 0;
  mod.SetCell(0, 0, 0, 428, 1, 12, 64);
  mod.SetCell(1, 5, 3, 214, 3, 0, 0);
  mod.SetSample(0, 4);
  mod.SetSample(2, 3, 48, 1, 2);
  return mod.Build();
}

// A header of about 330 KB, more than the writer's 128 KB block: one pattern
// and a sample of 65,536 bytes.
Bytes LargeHeaderModule() {
  ModBuilder mod;
  mod.songLength = 1;
  mod.AddPatterns(1);
  mod.SetSample(0, 0x8000);
  return mod.Build();
}

// The lines of src/mod_reader.cc that hold an ASSERT: one after each
// allocation.
std::set<int> AssertLines() {
  std::ifstream source(KELVO_MOD_READER_SOURCE);
  std::set<int> lines;
  std::string text;
  for (int number = 1; std::getline(source, text); ++number) {
    size_t start = text.find_first_not_of(" \t");
    if (start != std::string::npos && text.compare(start, 7, "ASSERT(") == 0)
      lines.insert(number);
  }
  return lines;
}

// Each allocation fails in turn, until a run gets through them all.
TEST(AllocationFault, EachCheckReportsItsLineAndWritesNothing) {
  const std::set<int> assertLines = AssertLines();
  ASSERT_EQ(assertLines.size(), 3u)
      << "expected the pattern array, pattern buffer and sample buffer checks in "
      << KELVO_MOD_READER_SOURCE;
  const Bytes module = TwoPatternsTwoSamples();
  const std::string reference = HeaderOf(module);

  std::set<int> hit;
  int succeededAt = 0;
  for (int n = 1; n <= 64 && succeededAt == 0; ++n) {
    SCOPED_TRACE("KELVO_FAIL_ALLOCATION=" + std::to_string(n));
    ScratchDir dir;
    WriteFile(dir.File("in.mod"), module);
    WriteFile(dir.File("ModData.h"), kPrevious);
    RunResult run = RunProgram(KELVO_ALLOC_FAULT, dir.path, {"in.mod"},
                        "KELVO_FAIL_ALLOCATION=" + std::to_string(n));
    if (run.status == 0) {
      succeededAt = n;
      EXPECT_EQ(run.out, "Success!\n");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(ReadFile(dir.File("ModData.h")), reference);
      continue;
    }
    int line = -1;
    for (int candidate : assertLines)
      if (run.out == "\nASSERT FAILED\n\tmod_reader.cc\n\tLine " +
                         std::to_string(candidate) + "\n\n")
        line = candidate;
    EXPECT_NE(line, -1) << "stdout: " << run.out;
    hit.insert(line);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(dir.File("ModData.h")), kPrevious);
    EXPECT_EQ(DirectoryEntries(dir.path), (std::vector<std::string>{"ModData.h", "in.mod"}));
  }
  ASSERT_NE(succeededAt, 0) << "no run got through its allocations";
  if (succeededAt == 1) {
    // Not even the first allocation failed: the replacement allocator was
    // not used.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator took precedence over the "
                    "test's nothrow operator new[]";
#endif
    FAIL() << "KELVO_FAIL_ALLOCATION=1 did not make an allocation fail";
  }
  EXPECT_EQ(hit, assertLines) << "not every allocation check was reached";
}

// The size of one `ulimit -f` block in sh: 512 bytes in some shells, 1,024 in
// others; measured by writing under a limit of one block.
size_t UlimitBlockBytes() {
  ScratchDir dir;
  Succeeds("sh -c " + Quote("trap '' XFSZ; ulimit -f 1; printf %5000s x > " +
                            Quote(dir.File("probe")) + " 2>/dev/null") +
           " 2>/dev/null");
  return ReadFile(dir.File("probe")).size();
}

struct SizeLimitCase {
  const char* name;
  bool existing;   // a ModData.h is there before the run
  bool lastBlock;  // the limit falls just short of the whole header, so only
                   // the last write fails; otherwise it falls in the first
};
void PrintTo(const SizeLimitCase& c, std::ostream* out) { *out << c.name; }

class FileSizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(FileSizeLimit, FailsToWriteAndLeavesNoFile) {
  const SizeLimitCase& c = GetParam();
  const size_t block = UlimitBlockBytes();
  ASSERT_TRUE(block == 512 || block == 1024) << "ulimit -f block: " << block;
  const Bytes module = LargeHeaderModule();
  const size_t headerBytes = HeaderOf(module).size();
  const size_t blocks = c.lastBlock ? (headerBytes - 1) / block : 4;
  ASSERT_LT(blocks * block, headerBytes);

  ScratchDir dir;
  WriteFile(dir.File("in.mod"), module);
  std::vector<std::string> before = {"in.mod"};
  if (c.existing) {
    WriteFile(dir.File("ModData.h"), kPrevious);
    before = {"ModData.h", "in.mod"};
  }
  RunResult run =
      RunKelvo(dir.path, {"in.mod"}, "ulimit -f " + std::to_string(blocks) + ";");
  EXPECT_EQ(run.err, "Failed to write ModData.h\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  if (c.existing) {
    EXPECT_EQ(ReadFile(dir.File("ModData.h")), kPrevious);
  }
  EXPECT_EQ(DirectoryEntries(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    testing::Values(SizeLimitCase{"FirstBlockOverExisting", true, false},
                    SizeLimitCase{"LastBlockOverExisting", true, true},
                    SizeLimitCase{"FirstBlockNoneBefore", false, false},
                    SizeLimitCase{"LastBlockNoneBefore", false, true}),
    CaseName());

// A tmpfs of a given size, mounted on a fresh directory; in a mount namespace
// of this process's own where one can be had, so nothing outlives the test.
struct TinyFileSystem {
  std::string mountPoint;
  bool mounted = false;
  std::string refusal;

  TinyFileSystem(const std::string& where, size_t bytes) : mountPoint(where) {
    if (geteuid() != 0) {
      refusal = "mounting a tmpfs needs root";
      return;
    }
    fs::create_directory(mountPoint);
    if (unshare(CLONE_NEWNS) == 0)
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      refusal = std::string("mount refused: ") + strerror(errno);
      return;
    }
    mounted = true;
  }
  ~TinyFileSystem() {
    if (mounted)
      umount2(mountPoint.c_str(), MNT_DETACH);
  }
};

struct FullDiskCase {
  const char* name;
  bool large;  // the 330 KB header, which fails in a write part-way; else the
               // small one, whose last buffered bytes fail at the flush
};
void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, FailsToWriteAndKeepsTheOldHeader) {
  const Bytes module = GetParam().large ? LargeHeaderModule() : WorkedExample().Build();
  const size_t page = 4096;
  const size_t headerBytes = HeaderOf(module).size();
  // The large header gets 64 KB. The small one gets just its whole pages, so
  // the writes of whole blocks fit and the bytes left in the stream's buffer
  // fail when it is flushed; one page more holds the old ModData.h.
  ASSERT_NE(headerBytes % page, 0u);
  const size_t capacity = GetParam().large ? 64 * 1024 : headerBytes / page * page;
  ASSERT_LT(capacity, headerBytes);

  ScratchDir dir;
  WriteFile(dir.File("in.mod"), module);
  TinyFileSystem disk(dir.File("disk"), capacity + page);
  if (!disk.mounted)
    GTEST_SKIP() << disk.refusal;
  WriteFile(dir.File("disk/ModData.h"), kPrevious);
  RunResult run = RunKelvo(disk.mountPoint, {"../in.mod"});
  EXPECT_EQ(run.err, "Failed to write ModData.h\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir.File("disk/ModData.h")), kPrevious);
  EXPECT_EQ(DirectoryEntries(disk.mountPoint), std::vector<std::string>{"ModData.h"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    testing::Values(FullDiskCase{"FailsPartWay", true},
                    FullDiskCase{"FailsAtTheFlush", false}),
    CaseName());

// The header's temporary file was written whole, but a call on it fails:
// its close (the data may not have reached the disk, so the header is not
// trusted) or the rename that would put it in place of ModData.h. Either
// way the earlier header stays, byte for byte, and the temporary file goes.
struct FailingCallCase {
  const char* name;
  const char* call;  // KELVO_FAIL_CALL
  const char* err;
};
void PrintTo(const FailingCallCase& c, std::ostream* out) { *out << c.name; }

class FailingCall : public testing::TestWithParam<FailingCallCase> {};

TEST_P(FailingCall, ReportsItAndKeepsTheOldHeader) {
  const FailingCallCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("in.mod"), WorkedExample().Build());
  WriteFile(dir.File("ModData.h"), kPrevious);
  // A sanitizer runtime wants to be loaded first; here it comes second.
  const char* asan = getenv("ASAN_OPTIONS");
  std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  RunResult run = RunKelvo(dir.path, {"in.mod"},
                           "LD_PRELOAD=" + Quote(KELVO_FAIL_CALL) +
                               " KELVO_FAIL_CALL=" + c.call +
                               " ASAN_OPTIONS=" + Quote(options));
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir.File("ModData.h")), kPrevious);
  EXPECT_EQ(DirectoryEntries(dir.path), (std::vector<std::string>{"ModData.h", "in.mod"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingCall,
    testing::Values(FailingCallCase{"Close", "fclose", "Failed to write ModData.h\n"},
                    FailingCallCase{"Rename", "rename", "Failed to create ModData.h\n"}),
    CaseName());

// How the permission cases run: permission bits do not stop root, so root
// runs the converter as nobody; anyone else runs it directly.
struct Unprivileged {
  std::string prefix;      // before the command
  std::string binary;      // the converter, reachable by that user
  std::string skipReason;  // non-empty when the cases cannot be run
  bool asNobody = false;
  ScratchDir copy;         // holds a copy of the binary when needed

  Unprivileged() {
    binary = KELVO_CONVERTER;
    if (geteuid() != 0)
      return;
    prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
    if (!Succeeds("command -v setpriv >/dev/null 2>&1") ||
        !Succeeds(prefix + " true >/dev/null 2>&1")) {
      skipReason = "running as root, and setpriv cannot run a command as nobody";
      return;
    }
    asNobody = true;
    if (Succeeds(prefix + " test -x " + Quote(binary))) return;
    // The build directory is out of nobody's reach: use a copy.
    fs::permissions(copy.path, fs::perms(0755));
    std::string copied = copy.File("kelvo");
    std::error_code error;
    fs::copy_file(binary, copied, error);
    fs::permissions(copied, fs::perms(0755), error);
    binary = copied;
    if (!Succeeds(prefix + " test -x " + Quote(binary)))
      skipReason = "nobody cannot reach a copy of the converter in " + copy.path;
  }
};

struct PermissionCase {
  const char* name;
  unsigned directoryMode;
  int fileMode;  // of the existing ModData.h; -1 for none
  bool rootsHeader = false;  // ModData.h and the directory belong to root,
                             // not to the user
};
void PrintTo(const PermissionCase& c, std::ostream* out) { *out << c.name; }

class NoWriteAccess : public testing::TestWithParam<PermissionCase> {};

TEST_P(NoWriteAccess, FailsToCreateAndChangesNothing) {
  const PermissionCase& c = GetParam();
  Unprivileged user;
  if (!user.skipReason.empty())
    GTEST_SKIP() << user.skipReason;

  ScratchDir dir;
  WriteFile(dir.File("in.mod"), WorkedExample().Build());
  std::vector<std::string> before = {"in.mod"};
  if (c.fileMode >= 0) {
    WriteFile(dir.File("ModData.h"), kPrevious);
    before = {"ModData.h", "in.mod"};
  }
  if (c.rootsHeader && !user.asNobody)
    GTEST_SKIP() << "a ModData.h of another user needs root to make";
  if (user.asNobody) {
    ASSERT_TRUE(Succeeds("chown -R nobody:nogroup " + Quote(dir.path)));
    if (c.rootsHeader) {
      ASSERT_TRUE(Succeeds("chown root:root " + Quote(dir.path) + " " +
                           Quote(dir.File("ModData.h"))));
    }
  }
  chmod(dir.File("in.mod").c_str(), 0644);
  if (c.fileMode >= 0)
    chmod(dir.File("ModData.h").c_str(), static_cast<mode_t>(c.fileMode));
  chmod(dir.path.c_str(), c.directoryMode);
  if (user.asNobody && !Succeeds(user.prefix + " test -r " + Quote(dir.File("in.mod"))))
    GTEST_SKIP() << "nobody cannot reach the scratch directory " << dir.path;

  RunResult run = RunProgram(user.binary, dir.path, {"in.mod"}, user.prefix);
  EXPECT_EQ(run.err, "Failed to create ModData.h\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  if (c.fileMode >= 0) {
    EXPECT_EQ(ReadFile(dir.File("ModData.h")), kPrevious);
  }
  EXPECT_EQ(DirectoryEntries(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWriteAccess,
    testing::Values(PermissionCase{"ReadOnlyDirectoryOverExisting", 0555, 0644},
                    PermissionCase{"ReadOnlyDirectoryNoneBefore", 0555, -1},
                    PermissionCase{"ReadOnlyExistingFile", 0755, 0444},
                    // The user may write ModData.h and the directory, but
                    // in a sticky directory of root's only root may replace
                    // root's file: the rename fails after a clean write and
                    // close.
                    PermissionCase{"StickyDirectoryOthersFile", 01777, 0666, true}),
    CaseName());

}  // namespace
