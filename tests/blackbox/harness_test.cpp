// The harness itself: a program that never ends, or one that writes for
// ever, is stopped and fails the test with a message that says why, whether
// standard output is a file, a pipe or a terminal.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using blackbox::TOutput;
using blackbox::TRun;

TEST(HarnessTest, AProgramThatNeverEndsOrWritesForEverIsStopped) {
  struct TCase {
    std::vector<std::string> command;
    TOutput output;
    const char* failure;  // the start of the test failure's message
  };
  const TCase cases[] = {
      {{"sleep", "600"}, TOutput::kFile, "sleep was stopped: still running after 1000 ms"},
      {{"sleep", "600"}, TOutput::kPipe, "sleep was stopped: still running after 1000 ms"},
      {{"sleep", "600"}, TOutput::kTerminal, "sleep was stopped: still running after 1000 ms"},
      {{"yes"}, TOutput::kFile, "yes was stopped: it wrote more than 1048576 bytes"},
      {{"yes"}, TOutput::kPipe, "yes was stopped: it wrote more than 1048576 bytes"},
      {{"yes"}, TOutput::kTerminal, "yes was stopped: it wrote more than 1048576 bytes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.failure + std::string(", output ") + std::to_string(static_cast<int>(c.output)));
    TTempDir dir;
    blackbox::TOptions options;
    options.command = c.command;
    options.timeLimit = std::chrono::seconds(1);
    options.outputLimit = 1 << 20;
    TRun run;
    EXPECT_NONFATAL_FAILURE(run = blackbox::Run(dir.path.string(), c.output, options), c.failure);
    EXPECT_EQ(run.status, -1);
    EXPECT_FALSE(run.stopped.empty());
  }
}

TEST(HarnessTest, AProgramThatEndsIsNotStopped) {
  TTempDir dir;
  blackbox::TOptions options;
  options.command = {"echo", "done"};
  for (const TOutput output : {TOutput::kFile, TOutput::kPipe}) {
    const TRun run = blackbox::Run(dir.path.string(), output, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(run.stopped, "");
  }
}

}  // namespace
