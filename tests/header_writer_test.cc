#include <gtest/gtest.h>

#include "test.h"

#include <unistd.h>

#include <cstring>

#include "header_writer.h"
#include "mod_image.h"
#include "mod_reader.h"

// The worked example through the whole converter, compared whole.
TEST(HeaderWriter, WorkedExampleIsExact) {
  ScratchDir dir;
  WriteFile(dir.File("song.mod"), WorkedExample().Build());
  RunResult run = RunKelvo(dir.path, {"song.mod"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("Success!\n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(WorkedExampleHeader(), ReadFile(dir.File("ModData.h")));
}
