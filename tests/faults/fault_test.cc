// Faults from outside the module: an allocation that fails, a write or close
// that fails (file size limit, full file system), an output directory or
// file the user may not write, and links at the output's name or planted at
// its temporary file's. Each must give its one message and status 1, leave
// an existing file as it was and leave no temporary file behind. The cases
// of the file's writing run for both programs that write one: the converter
// (ModData.h) and kelvo-play (its WAV), which share the routine.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <tuple>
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

const char kPrevious[] = "// the output of an earlier run\n";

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

// ---- Writing the output file: the converter's cases, for both programs ----

// A program that writes a file, run in a directory that holds its module.
struct Program {
  const char* name;
  const char* binary;
  const char* output;  // the file it writes in that directory
  // Its arguments, for the module at `module`.
  std::vector<std::string> (*args)(const std::string& module);
  // The verb of its message when the new file cannot take the old one's
  // place: the converter's "Failed to create", kelvo-play's "Failed to
  // write".
  const char* notReplaced;
  const char* success;  // its standard output when it succeeds

  std::string Message(const char* verb) const {
    return std::string("Failed to ") + verb + " " + output + "\n";
  }
};
void PrintTo(const Program* program, std::ostream* out) { *out << program->name; }

const Program kConverter = {
    "Converter", KELVO_CONVERTER, "ModData.h",
    [](const std::string& module) { return std::vector<std::string>{module}; },
    "create", "Success!\n"};
const Program kPlayer = {
    "Player", KELVO_PLAY, "out.wav",
    [](const std::string& module) { return std::vector<std::string>{module, "out.wav"}; },
    "write", ""};
const Program* const kPrograms[] = {&kConverter, &kPlayer};

RunResult RunIn(const std::string& dir, const Program& program, const std::string& module,
                const std::string& prefix = "") {
  return RunProgram(program.binary, dir, program.args(module), prefix);
}

// The file `program` writes for `module` when nothing goes wrong.
std::string Reference(const Program& program, const Bytes& module) {
  ScratchDir dir;
  WriteFile(dir.File("in.mod"), module);
  RunResult run = RunIn(dir.path, program, "in.mod");
  EXPECT_EQ(run.status, 0) << run.err;
  return ReadFile(dir.File(program.output));
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The test name of a case of a program: "Converter_" or "Player_", then
// the case's own name.
struct ProgramCaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param).name;
  }
};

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
  bool existing;   // an output file is there before the run
  bool lastBlock;  // the limit falls just short of the whole file, so only
                   // the last write fails; otherwise it falls in the first
};
void PrintTo(const SizeLimitCase& c, std::ostream* out) { *out << c.name; }

class FileSizeLimit
    : public testing::TestWithParam<std::tuple<const Program*, SizeLimitCase>> {};

TEST_P(FileSizeLimit, FailsToWriteAndLeavesNoFile) {
  const Program& program = *std::get<0>(GetParam());
  const SizeLimitCase& c = std::get<1>(GetParam());
  const size_t block = UlimitBlockBytes();
  ASSERT_TRUE(block == 512 || block == 1024) << "ulimit -f block: " << block;
  const Bytes module = LargeHeaderModule();
  const size_t outputBytes = Reference(program, module).size();
  const size_t blocks = c.lastBlock ? (outputBytes - 1) / block : 4;
  ASSERT_LT(blocks * block, outputBytes);

  ScratchDir dir;
  WriteFile(dir.File("in.mod"), module);
  std::vector<std::string> before = {"in.mod"};
  if (c.existing) {
    WriteFile(dir.File(program.output), kPrevious);
    before = Sorted({program.output, "in.mod"});
  }
  RunResult run =
      RunIn(dir.path, program, "in.mod", "ulimit -f " + std::to_string(blocks) + ";");
  EXPECT_EQ(run.err, program.Message("write"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  if (c.existing) {
    EXPECT_EQ(ReadFile(dir.File(program.output)), kPrevious);
  }
  EXPECT_EQ(DirectoryEntries(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    testing::Combine(testing::ValuesIn(kPrograms),
                     testing::Values(SizeLimitCase{"FirstBlockOverExisting", true, false},
                                     SizeLimitCase{"LastBlockOverExisting", true, true},
                                     SizeLimitCase{"FirstBlockNoneBefore", false, false},
                                     SizeLimitCase{"LastBlockNoneBefore", false, true})),
    ProgramCaseName());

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
  bool large;  // the large module, whose file fails in a write part-way;
               // else the small one, whose last buffered bytes fail at the
               // flush
};
void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDisk : public testing::TestWithParam<std::tuple<const Program*, FullDiskCase>> {};

TEST_P(FullDisk, FailsToWriteAndKeepsTheOldFile) {
  const Program& program = *std::get<0>(GetParam());
  const bool large = std::get<1>(GetParam()).large;
  const Bytes module = large ? LargeHeaderModule() : WorkedExample().Build();
  const size_t page = 4096;
  const size_t outputBytes = Reference(program, module).size();
  // The large file gets 64 KB. The small one gets just its whole pages, so
  // the writes of whole blocks fit and the bytes left in the stream's buffer
  // fail when it is flushed; one page more holds the old file.
  ASSERT_NE(outputBytes % page, 0u);
  const size_t capacity = large ? 64 * 1024 : outputBytes / page * page;
  ASSERT_LT(capacity, outputBytes);

  ScratchDir dir;
  WriteFile(dir.File("in.mod"), module);
  TinyFileSystem disk(dir.File("disk"), capacity + page);
  if (!disk.mounted)
    GTEST_SKIP() << disk.refusal;
  WriteFile(dir.File("disk/") + program.output, kPrevious);
  RunResult run = RunIn(disk.mountPoint, program, "../in.mod");
  EXPECT_EQ(run.err, program.Message("write"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir.File("disk/") + program.output), kPrevious);
  EXPECT_EQ(DirectoryEntries(disk.mountPoint), std::vector<std::string>{program.output});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    testing::Combine(testing::ValuesIn(kPrograms),
                     testing::Values(FullDiskCase{"FailsPartWay", true},
                                     FullDiskCase{"FailsAtTheFlush", false})),
    ProgramCaseName());

// The shell text that preloads kelvo_fail_call into a run, with
// KELVO_FAIL_CALL=`call` and `more` assignments. (A sanitizer runtime wants
// to be loaded first; here it comes second.)
std::string Preloading(const std::string& call, const std::string& more = "") {
  const char* asan = getenv("ASAN_OPTIONS");
  std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  return "LD_PRELOAD=" + Quote(KELVO_FAIL_CALL) + " KELVO_FAIL_CALL=" + call + " " + more +
         " ASAN_OPTIONS=" + Quote(options);
}

// The temporary file was written whole, but a call on it fails: its close
// (the data may not have reached the disk, so the file is not trusted) or
// the rename that would put it in place of the old file. Either way the
// earlier file stays, byte for byte, and the temporary file goes.
struct FailingCallCase {
  const char* name;
  const char* call;  // KELVO_FAIL_CALL
  bool closing;      // the close fails, and the program says it failed to
                     // write; else the rename, which it names as it names
                     // a file that cannot be replaced
};
void PrintTo(const FailingCallCase& c, std::ostream* out) { *out << c.name; }

class FailingCall : public testing::TestWithParam<std::tuple<const Program*, FailingCallCase>> {};

TEST_P(FailingCall, ReportsItAndKeepsTheOldFile) {
  const Program& program = *std::get<0>(GetParam());
  const FailingCallCase& c = std::get<1>(GetParam());
  ScratchDir dir;
  WriteFile(dir.File("in.mod"), WorkedExample().Build());
  WriteFile(dir.File(program.output), kPrevious);
  RunResult run = RunIn(dir.path, program, "in.mod", Preloading(c.call));
  EXPECT_EQ(run.err, program.Message(c.closing ? "write" : program.notReplaced));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir.File(program.output)), kPrevious);
  EXPECT_EQ(DirectoryEntries(dir.path), Sorted({program.output, "in.mod"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingCall,
    testing::Combine(testing::ValuesIn(kPrograms),
                     testing::Values(FailingCallCase{"Close", "fclose", true},
                                     FailingCallCase{"Rename", "rename", false})),
    ProgramCaseName());

// How the permission cases run: permission bits do not stop root, so root
// runs the program as nobody; anyone else runs it directly.
struct Unprivileged {
  std::string prefix;      // before the command
  std::string binary;      // the program, reachable by that user
  std::string skipReason;  // non-empty when the cases cannot be run
  bool asNobody = false;
  ScratchDir copy;         // holds a copy of the binary when needed

  explicit Unprivileged(const std::string& program) {
    binary = program;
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
    std::string copied = copy.File(fs::path(binary).filename().string());
    std::error_code error;
    fs::copy_file(binary, copied, error);
    fs::permissions(copied, fs::perms(0755), error);
    binary = copied;
    if (!Succeeds(prefix + " test -x " + Quote(binary)))
      skipReason = "nobody cannot reach a copy of " + program + " in " + copy.path;
  }
};

struct PermissionCase {
  const char* name;
  unsigned directoryMode;
  int fileMode;  // of the existing output file; -1 for none
  bool replacing;  // the new file is made, but cannot take the old one's
                   // place; else it cannot be made
  bool rootsFile = false;  // the output file and the directory belong to
                           // root, not to the user
};
void PrintTo(const PermissionCase& c, std::ostream* out) { *out << c.name; }

class NoWriteAccess : public testing::TestWithParam<std::tuple<const Program*, PermissionCase>> {};

TEST_P(NoWriteAccess, FailsAndChangesNothing) {
  const Program& program = *std::get<0>(GetParam());
  const PermissionCase& c = std::get<1>(GetParam());
  Unprivileged user(program.binary);
  if (!user.skipReason.empty())
    GTEST_SKIP() << user.skipReason;

  ScratchDir dir;
  WriteFile(dir.File("in.mod"), WorkedExample().Build());
  std::vector<std::string> before = {"in.mod"};
  if (c.fileMode >= 0) {
    WriteFile(dir.File(program.output), kPrevious);
    before = Sorted({program.output, "in.mod"});
  }
  if (c.rootsFile && !user.asNobody)
    GTEST_SKIP() << "an output file of another user needs root to make";
  if (user.asNobody) {
    ASSERT_TRUE(Succeeds("chown -R nobody:nogroup " + Quote(dir.path)));
    if (c.rootsFile) {
      ASSERT_TRUE(Succeeds("chown root:root " + Quote(dir.path) + " " +
                           Quote(dir.File(program.output))));
    }
  }
  chmod(dir.File("in.mod").c_str(), 0644);
  if (c.fileMode >= 0)
    chmod(dir.File(program.output).c_str(), static_cast<mode_t>(c.fileMode));
  chmod(dir.path.c_str(), c.directoryMode);
  if (user.asNobody && !Succeeds(user.prefix + " test -r " + Quote(dir.File("in.mod"))))
    GTEST_SKIP() << "nobody cannot reach the scratch directory " << dir.path;

  RunResult run = RunProgram(user.binary, dir.path, program.args("in.mod"), user.prefix);
  EXPECT_EQ(run.err, program.Message(c.replacing ? program.notReplaced : "create"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  if (c.fileMode >= 0) {
    EXPECT_EQ(ReadFile(dir.File(program.output)), kPrevious);
  }
  EXPECT_EQ(DirectoryEntries(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWriteAccess,
    testing::Combine(
        testing::ValuesIn(kPrograms),
        testing::Values(PermissionCase{"ReadOnlyDirectoryOverExisting", 0555, 0644, false},
                        PermissionCase{"ReadOnlyDirectoryNoneBefore", 0555, -1, false},
                        PermissionCase{"ReadOnlyExistingFile", 0755, 0444, true},
                        // The user may write the file and the directory,
                        // but in a sticky directory of root's only root may
                        // replace root's file: the rename fails after a
                        // clean write and close.
                        PermissionCase{"StickyDirectoryOthersFile", 01777, 0666, true, true})),
    ProgramCaseName());

// Everything under `dir`, by path from it: each file's mode and bytes, each
// link's target, each directory.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink())
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[name] = "directory";
    else
      entries[name] = "file of mode " +
                      std::to_string(static_cast<unsigned>(entry.status().permissions())) +
                      ": " + ReadFile(entry.path().string());
  }
  return entries;
}

// Where the output goes: the file is written (to where `lands` says), or
// it cannot be made, or it cannot take the place of what is there.
enum Outcome { kWritten, kNotCreated, kNotReplaced };

// The output's name as the program is given it, and what it leads to. In
// `setUp` and `prefix`, OUT stands for the output's name.
struct PlacementCase {
  const char* name;
  std::function<void(const ScratchDir&, const std::string& out)> setUp;
  Outcome outcome;
  const char* lands = nullptr;  // where a written file is, from the
                                // directory; null for the output's name
  std::string prefix = "";      // shell text before the command
  // The run plants links to "victim" named as its temporary files (OUT.tmp
  // and more), which stay; with `mustPlant`, at least one.
  bool plants = false;
  bool mustPlant = false;
};
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

std::string Replaced(std::string text, const std::string& out) {
  for (size_t at; (at = text.find("OUT")) != std::string::npos;)
    text.replace(at, 3, out);
  return text;
}

class Placement : public testing::TestWithParam<std::tuple<const Program*, PlacementCase>> {};

// The file lands where the name leads, through any links, keeping them and
// the mode of the file it replaces; every other file, link and directory
// stays as it was, and nothing is left behind.
TEST_P(Placement, WritesWhereTheNameLeadsAndNothingElse) {
  const Program& program = *std::get<0>(GetParam());
  const PlacementCase& c = std::get<1>(GetParam());
  const Bytes module = WorkedExample().Build();
  const std::string reference = Reference(program, module);
  ScratchDir dir;
  WriteFile(dir.File("in.mod"), module);
  WriteFile(dir.File("victim"), "another file of the user's\n");
  c.setUp(dir, program.output);
  const std::map<std::string, std::string> before = Snapshot(dir.path);

  RunResult run = RunIn(dir.path, program, "in.mod", Replaced(c.prefix, program.output));
  std::map<std::string, std::string> after = Snapshot(dir.path);
  if (c.plants) {
    int planted = 0;
    for (auto it = after.begin(); it != after.end();) {
      const bool isPlanted = !before.count(it->first) && it->second == "link to victim" &&
                             it->first.rfind(std::string(program.output) + ".tmp", 0) == 0;
      planted += isPlanted;
      it = isPlanted ? after.erase(it) : std::next(it);
    }
    if (c.mustPlant) {
      EXPECT_GT(planted, 0) << "no link was planted";
    }
  }
  std::map<std::string, std::string> want = before;
  if (c.outcome == kWritten) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, program.success);
    EXPECT_EQ(run.err, "");
    const std::string lands = c.lands ? c.lands : program.output;
    ASSERT_TRUE(after.count(lands)) << "nothing at " << lands;
    EXPECT_EQ(ReadFile(dir.File(lands)), reference);
    // A file it replaced keeps its mode; a new one has the mode of any.
    std::string mode = after[lands].substr(0, after[lands].find(':'));
    if (before.count(lands))
      mode = before.at(lands).substr(0, before.at(lands).find(':'));
    want[lands] = mode + ": " + reference;
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              program.Message(c.outcome == kNotCreated ? "create" : program.notReplaced));
  }
  EXPECT_EQ(after, want);
}

void Link(const ScratchDir& dir, const std::string& target, const std::string& name) {
  ASSERT_EQ(0, symlink(target.c_str(), dir.File(name).c_str())) << name;
}

const PlacementCase kPlacements[] = {
    // Mode 0620 is both narrower and wider than a new file's usual 0644.
    {"ReplacedFileKeepsItsMode",
     [](const ScratchDir& dir, const std::string& out) {
       WriteFile(dir.File(out), kPrevious);
       chmod(dir.File(out).c_str(), 0620);
     },
     kWritten},
    // OUT -> links/current -> ../files/song, each relative to the link's
    // own directory.
    {"LinksAreFollowedAndKept",
     [](const ScratchDir& dir, const std::string& out) {
       fs::create_directory(dir.File("links"));
       fs::create_directory(dir.File("files"));
       WriteFile(dir.File("files/song"), kPrevious);
       chmod(dir.File("files/song").c_str(), 0640);
       Link(dir, "../files/song", "links/current");
       Link(dir, "links/current", out);
     },
     kWritten, "files/song"},
    {"LinkToAFileNotMadeYet",
     [](const ScratchDir& dir, const std::string& out) {
       fs::create_directory(dir.File("files"));
       Link(dir, "files/new", out);
     },
     kWritten, "files/new"},
    {"LinkToItself", [](const ScratchDir& dir, const std::string& out) { Link(dir, out, out); },
     kNotCreated},
    {"LinkIntoAMissingDirectory",
     [](const ScratchDir& dir, const std::string& out) { Link(dir, "missing/new", out); },
     kNotCreated},
    {"LinkToADirectory",
     [](const ScratchDir& dir, const std::string& out) {
       fs::create_directory(dir.File("files"));
       Link(dir, "files", out);
     },
     kNotReplaced},
    {"DirectoryInTheWay",
     [](const ScratchDir& dir, const std::string& out) { fs::create_directory(dir.File(out)); },
     kNotReplaced},
    // Links to another file at the names a temporary file could have had
    // from the process number: the name must not be one of them.
    {"LinksPlantedAtNamesFromTheProcessNumber",
     [](const ScratchDir& dir, const std::string& out) { WriteFile(dir.File(out), kPrevious); },
     kWritten, nullptr,
     "ln -s victim OUT.tmp$$; n=0; while [ $n -lt 100 ]; do ln -s victim OUT.tmp$$_$n; "
     "n=$((n + 1)); done; exec",
     true, true},
    // A link planted at the very name chosen, just before the file is
    // opened (by kelvo_fail_call): the file is created exclusively, so a
    // new name is taken.
    {"LinkPlantedAsTheFileIsCreated",
     [](const ScratchDir& dir, const std::string& out) { WriteFile(dir.File(out), kPrevious); },
     kWritten, nullptr, Preloading("plant-link", "KELVO_PLANT_TARGET=victim"), true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Placement,
                         testing::Combine(testing::ValuesIn(kPrograms),
                                          testing::ValuesIn(kPlacements)),
                         ProgramCaseName());

}  // namespace
