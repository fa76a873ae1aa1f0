// The converter as users run it: the command line, the messages, the exit
// status and what becomes of "ModData.h".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "test.h"

namespace {

// Marks a header that a run has not touched. The loop in Messages puts this text in place before a
// run, so finding it afterwards means the file was kept, and finding anything else means it was
// replaced.
const char kOldHeader[] = "// an earlier ModData.h\n";

// Bytes of a module with its pattern table reaching `pattern`.
Bytes ModuleUsing(uint8_t pattern) {
  // The three played entries are 1, `pattern` and 0, so the largest number is neither the first
  // nor the last one played. A search that looked at only one end of the song would miss it. Only
  // two patterns are stored, however high `pattern` is.
  ModBuilder mod;
  mod.songLength = 3;
  mod.order[0] = 1;
  mod.order[1] = pattern;
  mod.AddPatterns(2);
  return mod.Build();
}

// Follows symbolic links, so for a link this gives the mode of the file it leads to. The mask
// drops the file type and keeps the permission bits. A failed stat gives 0, which matches none of
// the modes the tests expect, so a missing file fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Reads the link itself without following it. readlink adds no terminating zero, so the string is
// built from the returned length. If a run had put a plain file in the link's place, the result
// would be "(not a link)" and the comparison would fail with a readable message.
std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "(not a link)" : std::string(target, static_cast<size_t>(length));
}

}  // namespace

// Runs a table of cases through one loop: set up a scratch directory, run the converter, then
// compare both output streams, the exit status and the directory's contents. The checks that hold
// for all rows are in the loop; a row's `check` adds only what is special to it.
TEST(Kelvo, Messages) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const ScratchDir&)> setUp;  // makes the files
    std::string out;  // expected standard output
    std::string err;  // expected standard error
    int status;
    // Goes before the command as shell text, so "cat wow.mod |" makes the module the converter's
    // standard input, which it then opens as /dev/stdin.
    std::string prefix = "";  // shell text before the command
    // Runs after the loop's own checks. The null default makes an empty function, which the loop
    // tests for before calling.
    std::function<void(const ScratchDir&)> check = nullptr;  // more to check
  };
  // Makes a setUp step that writes one file. The inner lambda must capture by copy: it runs later,
  // in the loop, when the temporaries passed as `name` and `bytes` while the table was built are
  // gone.
  auto module = [](const std::string& name, const Bytes& bytes) {
    return [=](const ScratchDir& dir) { WriteFile(dir.File(name), bytes); };
  };
  // The worked example with only its signature changed, so whether such a row converts or is
  // refused depends on those four characters alone.
  auto signed_ = [](const char* signature) {
    ModBuilder mod = WorkedExample();
    mod.signature = signature;
    return mod.Build();
  };
  Bytes good = WorkedExample().Build();
  Bytes eightChannels = EightChannels().Build();
  Bytes everyPath = EveryPath().Build();
  // One byte less than the 1,084-byte header area: the copy holds bytes 0 to 1082 and lacks the
  // last character of the signature.
  Bytes short1083(good.begin(), good.begin() + 1083);
  auto nothing = [](const ScratchDir&) {};
  // The header of the worked example, wherever ModData.h leads.
  auto convertedTo = [](const std::string& name) {
    // Captures the name by copy, because the check runs long after the call that made it.
    return [=](const ScratchDir& dir) {
      EXPECT_EQ(WorkedExampleHeader(), ReadFile(dir.File(name)));
    };
  };

  // Rows that need a check but no shell text must still give "" for the prefix, since the fields
  // are filled in order. The lambdas that capture by reference use locals declared above the
  // table, which outlive it.
  const Case cases[] = {
      {"no argument", {}, nothing, "Usage: kelvo [filename]\n", "", 1},
      {"two arguments", {"a.mod", "b.mod"}, module("a.mod", good),
       "Usage: kelvo [filename]\n", "", 1},
      {"a missing path, kept as typed", {"./no/such//song.mod"}, nothing, "",
       "./no/such//song.mod does not exist\n", 1},
      {"a signature in the wrong case", {"song.mod"},
       module("song.mod", signed_("m.k.")), "",
       "song.mod is not a 4-channel MOD file\n", 1},
      {"a 6-channel module", {"six.mod"}, module("six.mod", signed_("6CHN")),
       "", "six.mod is not a 4-channel MOD file\n", 1},
      {"an 8-channel StarTrekker module", {"flt8.mod"},
       module("flt8.mod", signed_("FLT8")), "",
       "flt8.mod is not a 4-channel MOD file\n", 1},
      {"an 8-channel module signed \"M.K.\"", {"wow.mod"},
       module("wow.mod", eightChannels), "", "wow.mod is not a 4-channel MOD file\n",
       1},
      {"the same through a pipe", {"/dev/stdin"}, module("wow.mod", eightChannels),
       "", "/dev/stdin is not a 4-channel MOD file\n", 1, "cat wow.mod |"},
      {"a file shorter than 1,084 bytes", {"short.mod"},
       module("short.mod", short1083), "",
       "short.mod is not a 4-channel MOD file\n", 1},
      {"an empty file", {"empty.mod"}, module("empty.mod", Bytes()), "",
       "empty.mod is not a 4-channel MOD file\n", 1},
      {"pattern 255 in the song", {"big.mod"}, module("big.mod", ModuleUsing(255)),
       "", "big.mod uses pattern 255; the highest pattern number supported is 254\n",
       1},
      {"ModData.h is a directory", {"song.mod"},
       [&](const ScratchDir& dir) {
         // The directory takes the output's name, so no file can be put there. The loop's
         // comparison of entries also shows that the failed run leaves no extra file beside it.
         WriteFile(dir.File("song.mod"), good);
         mkdir(dir.File("ModData.h").c_str(), 0755);
       },
       "", "Failed to create ModData.h\n", 1},
      {"\"M.K.\"", {"song.mod"}, module("song.mod", good), "Success!\n", "", 0},
      {"\"4CHN\"", {"song.mod"}, module("song.mod", signed_("4CHN")), "Success!\n",
       "", 0},
      {"\"M!K!\"", {"song.mod"}, module("song.mod", signed_("M!K!")), "Success!\n",
       "", 0, "", convertedTo("ModData.h")},
      {"\"FLT4\"", {"song.mod"}, module("song.mod", signed_("FLT4")), "Success!\n",
       "", 0, "", convertedTo("ModData.h")},
      {"\"M&K!\"", {"song.mod"}, module("song.mod", signed_("M&K!")), "Success!\n",
       "", 0, "", convertedTo("ModData.h")},
      {"\"N.T.\"", {"song.mod"}, module("song.mod", signed_("N.T.")), "Success!\n",
       "", 0, "", convertedTo("ModData.h")},
      {"pattern 255 past the song length is not played", {"ok.mod"},
       [](const ScratchDir& dir) {
         // Entries 0 and 1 are played and both are 0, so the one stored pattern is enough. The 255
         // sits in entry 2, the first one past the song length of 2.
         ModBuilder mod;
         mod.songLength = 2;
         mod.order[2] = 255;
         mod.AddPatterns(1);
         WriteFile(dir.File("ok.mod"), mod.Build());
       },
       "Success!\n", "", 0},
      {"a pipe converts like the file", {"/dev/stdin"},
       module("song.mod", everyPath), "Success!\n", "", 0, "cat song.mod |",
       [&](const ScratchDir& dir) {
         // A pipe cannot seek, so the unplayed pattern in this module has to be passed over by
         // reading it. The expected text comes from loading the same bytes in the test process.
         EXPECT_EQ(HeaderOf(everyPath), ReadFile(dir.File("ModData.h")));
       }},
      {"a FIFO converts like the file", {"song.fifo"},
       [&](const ScratchDir& dir) {
         WriteFile(dir.File("song.mod"), everyPath);
         // Opening a FIFO for writing waits for a reader, so the row's prefix starts the writer in
         // the background; in the foreground the shell would never reach the converter. A failing
         // ASSERT here leaves only this lambda, not the whole test.
         ASSERT_EQ(0, mkfifo(dir.File("song.fifo").c_str(), 0644));
       },
       "Success!\n", "", 0, "(timeout 60 cat song.mod >song.fifo &);",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(HeaderOf(everyPath), ReadFile(dir.File("ModData.h")));
       }},
      // Mode 0620 is both narrower and wider than a new file's usual 0644.
      {"a replaced ModData.h keeps its permission bits", {"song.mod"},
       [&](const ScratchDir& dir) {
         WriteFile(dir.File("song.mod"), good);
         WriteFile(dir.File("ModData.h"), kOldHeader);
         // chmod sets exactly these bits, whereas the mode given when a file is created is cut
         // down by the umask.
         chmod(dir.File("ModData.h").c_str(), 0620);
       },
       "Success!\n", "", 0, "",
       [&](const ScratchDir& dir) {
         EXPECT_EQ(0620u, ModeOf(dir.File("ModData.h")));
         convertedTo("ModData.h")(dir);
       }},
      // ModData.h -> links/current.h -> ../headers/song.h, each relative to
      // the link's own directory.
      {"ModData.h is a symbolic link: the file it leads to is replaced",
       {"song.mod"},
       [&](const ScratchDir& dir) {
         WriteFile(dir.File("song.mod"), good);
         mkdir(dir.File("links").c_str(), 0755);
         mkdir(dir.File("headers").c_str(), 0755);
         WriteFile(dir.File("headers/song.h"), kOldHeader);
         chmod(dir.File("headers/song.h").c_str(), 0640);
         // The target is stored as text and resolved from links/, giving headers/song.h in the
         // scratch directory. Resolved from the working directory instead, it would point outside
         // the scratch directory.
         ASSERT_EQ(0, symlink("../headers/song.h", dir.File("links/current.h").c_str()));
         ASSERT_EQ(0, symlink("links/current.h", dir.File("ModData.h").c_str()));
       },
       "Success!\n", "", 0, "",
       [&](const ScratchDir& dir) {
         EXPECT_EQ("links/current.h", LinkTarget(dir.File("ModData.h")));
         EXPECT_EQ("../headers/song.h", LinkTarget(dir.File("links/current.h")));
         convertedTo("headers/song.h")(dir);
         EXPECT_EQ(0640u, ModeOf(dir.File("headers/song.h")));
         // The loop compares only the names at the top of the scratch directory, so these listings
         // are what would show a file left behind beside the second link or beside the target.
         EXPECT_EQ(std::vector<std::string>{"current.h"}, DirectoryEntries(dir.File("links")));
         EXPECT_EQ(std::vector<std::string>{"song.h"}, DirectoryEntries(dir.File("headers")));
       }},
      {"a symbolic link to a file not made yet", {"song.mod"},
       [&](const ScratchDir& dir) {
         WriteFile(dir.File("song.mod"), good);
         mkdir(dir.File("headers").c_str(), 0755);
         // symlink does not need its target to exist. Here the directory is present and only the
         // file is missing; in the later row with missing/new.h the directory is absent too, and
         // the run must fail.
         ASSERT_EQ(0, symlink("headers/new.h", dir.File("ModData.h").c_str()));
       },
       "Success!\n", "", 0, "",
       [&](const ScratchDir& dir) {
         EXPECT_EQ("headers/new.h", LinkTarget(dir.File("ModData.h")));
         convertedTo("headers/new.h")(dir);
         EXPECT_EQ(std::vector<std::string>{"new.h"}, DirectoryEntries(dir.File("headers")));
       }},
      {"ModData.h is a symbolic link to itself", {"song.mod"},
       [&](const ScratchDir& dir) {
         WriteFile(dir.File("song.mod"), good);
         // Following this link leads back to itself without end, so the system gives up with an
         // error. The run must report that and leave the link as it was.
         ASSERT_EQ(0, symlink("ModData.h", dir.File("ModData.h").c_str()));
       },
       "", "Failed to create ModData.h\n", 1, "",
       [&](const ScratchDir& dir) {
         EXPECT_EQ("ModData.h", LinkTarget(dir.File("ModData.h")));
       }},
      {"a symbolic link into a missing directory", {"song.mod"},
       [&](const ScratchDir& dir) {
         WriteFile(dir.File("song.mod"), good);
         ASSERT_EQ(0, symlink("missing/new.h", dir.File("ModData.h").c_str()));
       },
       "", "Failed to create ModData.h\n", 1, "",
       [&](const ScratchDir& dir) {
         EXPECT_EQ("missing/new.h", LinkTarget(dir.File("ModData.h")));
       }},
      {"a failure keeps the file a symbolic link leads to", {"big.mod"},
       [&](const ScratchDir& dir) {
         WriteFile(dir.File("big.mod"), ModuleUsing(255));
         mkdir(dir.File("headers").c_str(), 0755);
         WriteFile(dir.File("headers/song.h"), kOldHeader);
         ASSERT_EQ(0, symlink("headers/song.h", dir.File("ModData.h").c_str()));
       },
       "", "big.mod uses pattern 255; the highest pattern number supported is 254\n",
       1, "",
       [&](const ScratchDir& dir) {
         // That the old text survives is checked in the loop, which reads ModData.h through the
         // link. Only the link and the target's directory need checking here.
         EXPECT_EQ("headers/song.h", LinkTarget(dir.File("ModData.h")));
         EXPECT_EQ(std::vector<std::string>{"song.h"}, DirectoryEntries(dir.File("headers")));
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.setUp(dir);
    // Unless the case made its own, an earlier header is there to replace.
    const bool ownHeader = FileExists(dir.File("ModData.h"));
    if (!ownHeader)
      WriteFile(dir.File("ModData.h"), kOldHeader);
    // False where setUp made a ModData.h with other contents; the check for an unchanged file is
    // then skipped.
    const bool headerIsOld = ReadFile(dir.File("ModData.h")) == kOldHeader;
    // Taken after the old header is in place, so ModData.h is already among the names. A
    // successful run must therefore replace it without adding or removing a name.
    std::vector<std::string> before = dir.Entries();

    RunResult run = RunKelvo(dir.path, c.args, c.prefix);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ(c.status, run.status);
    // Nothing is left behind and, on failure, nothing changed.
    EXPECT_EQ(before, dir.Entries());
    if (c.status != 0 && headerIsOld) {
      EXPECT_EQ(kOldHeader, ReadFile(dir.File("ModData.h")));
    }
    // Catches a run that reports success but leaves the old header, which matters most for rows
    // without a check of their own.
    if (c.status == 0) {
      EXPECT_NE(kOldHeader, ReadFile(dir.File("ModData.h")));
    }
    if (c.check)
      c.check(dir);
  }
}

// Mod's Grave's 8-channel modules are told from 4-channel "M.K." modules by
// their size, by the finetune 0 and volume 64 of every sample with data and
// by the restart byte 0; a near miss on any of them converts.
TEST(Kelvo, EightChannelModules) {
  struct Case {
    const char* what;
    std::function<void(ModBuilder&)> change;
    long bytesAdded;  // to the file's end; negative to cut it
    bool refused;
  };
  auto none = [](ModBuilder&) {};
  // The first five rows bracket the file size: the exact size and one byte more are refused, while
  // one or two bytes less and two bytes more convert. The later rows keep the size in step with
  // the pattern count and sample lengths, and change one other property.
  const Case cases[] = {
      {"the 8-channel size", none, 0, true},
      {"and one pad byte", none, 1, true},
      {"one byte short", none, -1, false},
      {"two bytes short", none, -2, false},
      {"two bytes more", none, 2, false},
      {"a sample with finetune 1", [](ModBuilder& m) { m.samples[3].finetune = 1; }, 0,
       false},
      {"a sample with volume 63", [](ModBuilder& m) { m.samples[0].volume = 63; }, 0,
       false},
      {"restart byte 1", [](ModBuilder& m) { m.restart = 1; }, 0, false},
      {"signature \"FLT4\"", [](ModBuilder& m) { m.signature = "FLT4"; }, 0, false},
      {"signature \"M!K!\"", [](ModBuilder& m) { m.signature = "M!K!"; }, 0, false},
      // The stored pattern count counts the order entries past the song up
      // to the first above 127: here 3, so three 2,048-byte patterns.
      {"junk past the song's end",
       [](ModBuilder& m) {
         // The 200 in entry 3 ends the count, so the 9 behind it must not raise it to 10. The
         // highest entry counted is 2, giving three patterns of 2,048 bytes, which are the six
         // stored halves of 1,024 bytes added here.
         m.order[2] = 2;
         m.order[3] = 200;
         m.order[4] = 9;
         m.AddPatterns(6);
       },
       0, true},
      {"no sample data at all",
       [](ModBuilder& m) {
         // With length 0 in both slots, no sample is left whose finetune or volume could speak
         // against eight channels, so the size and the restart byte decide.
         m.SetSample(0, 0);
         m.SetSample(3, 0);
       },
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModBuilder mod = EightChannels();
    c.change(mod);
    Bytes bytes = mod.Build();
    // The sum is made in signed arithmetic so that a negative count shortens the file. Added bytes
    // are zeros at the end.
    bytes.resize(static_cast<size_t>(static_cast<long>(bytes.size()) + c.bytesAdded), 0);
    ScratchDir dir;
    WriteFile(dir.File("song.mod"), bytes);
    RunResult run = RunKelvo(dir.path, {"song.mod"});
    if (c.refused) {
      EXPECT_EQ("song.mod is not a 4-channel MOD file\n", run.err);
      EXPECT_EQ(1, run.status);
      // No old header is put in place in this test, so a missing file shows that the refused run
      // created none.
      EXPECT_FALSE(FileExists(dir.File("ModData.h")));
    } else {
      EXPECT_EQ("Success!\n", run.out);
      EXPECT_EQ(0, run.status);
      EXPECT_EQ(HeaderOf(bytes), ReadFile(dir.File("ModData.h")));
    }
  }
}

// "ModData.h" goes to the working directory, whatever directory the module
// lies in, and is created when missing.
TEST(Kelvo, WritesToWorkingDirectory) {
  ScratchDir dir;
  mkdir(dir.File("music").c_str(), 0755);
  mkdir(dir.File("build").c_str(), 0755);
  WriteFile(dir.File("music/song.mod"), WorkedExample().Build());
  // Runs inside build/ and reaches the module through a relative path, so the working directory
  // and the module's directory differ. The two listings below show that the header went to the
  // first and nothing was added to the second.
  RunResult run = RunKelvo(dir.File("build"), {"../music/song.mod"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(WorkedExampleHeader(), ReadFile(dir.File("build/ModData.h")));
  EXPECT_EQ((std::vector<std::string>{"ModData.h"}),
            DirectoryEntries(dir.File("build")));
  EXPECT_EQ((std::vector<std::string>{"song.mod"}),
            DirectoryEntries(dir.File("music")));
}

// The module may itself be named "ModData.h": it is read whole before the
// header replaces it.
TEST(Kelvo, InputNamedModDataH) {
  ScratchDir dir;
  WriteFile(dir.File("ModData.h"), WorkedExample().Build());
  RunResult run = RunKelvo(dir.path, {"ModData.h"});
  EXPECT_EQ("Success!\n", run.out);
  EXPECT_EQ(WorkedExampleHeader(), ReadFile(dir.File("ModData.h")));
}

// The worked example cut at every length: shorter than the header area it is
// no module; from there on it converts, every missing byte read as 0, to the
// same header as the file filled out with zeros.
TEST(Kelvo, TruncatedAtEveryLength) {
  const Bytes full = WorkedExample().Build();
  ScratchDir dir;
  // The bound includes the full size, so the last run converts the uncut file. One scratch
  // directory serves all lengths, and the ASSERT forms stop at the first bad length instead of
  // repeating a failure for each one that follows.
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "cut at " << length);
    Bytes cut(full.begin(), full.begin() + length);
    WriteFile(dir.File("cut.mod"), cut);
    RunResult run = RunKelvo(dir.path, {"cut.mod"});
    if (length < 1084) {
      ASSERT_EQ("cut.mod is not a 4-channel MOD file\n", run.err);
      ASSERT_EQ(1, run.status);
      ASSERT_FALSE(FileExists(dir.File("ModData.h")));
      continue;
    }
    ASSERT_EQ("Success!\n", run.out);
    ASSERT_EQ(0, run.status);
    Bytes filled = cut;
    // At length 1,084, for example, only the header area is real, and the whole pattern and the
    // sample must come out as zeros. The sample lengths in the header still stand, so the arrays
    // keep their full size.
    filled.resize(full.size(), 0);
    ASSERT_EQ(HeaderOf(filled), ReadFile(dir.File("ModData.h")));
    // Without this, a header from one length would still be there at the next, and a run that
    // wrote nothing could pass on the old file.
    ASSERT_EQ(0, remove(dir.File("ModData.h").c_str()));
  }
}
