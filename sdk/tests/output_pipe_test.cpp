// Printing to standard output as a separate process sees it: the final line end, and a reader
// that goes away.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

struct Finished {
  int status = -1;  // the wait status
  std::string out;
  std::string err;
};

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Runs the fixture printer with its standard output a pipe. The reader takes `keep` bytes
// (everything when negative) and then closes its end, as `| head -c1` does; with `keep` 0 the
// pipe is closed before the printer starts.
Finished run_fixture(const char* format, const char* size, long keep) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) ADD_FAILURE() << "pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);  // the printer must protect itself
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    ::execl(R42_PRINT_FIXTURE, R42_PRINT_FIXTURE, format, size, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Finished run;
  if (keep < 0) {
    run.out = read_all(out[0]);
  } else if (keep > 0) {
    char c;
    if (::read(out[0], &c, 1) == 1) run.out += c;
  }
  ::close(out[0]);
  run.err = read_all(err[0]);
  ::close(err[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

TEST(OutputPipe, PrintEndsWithOneLineEnd) {
  Finished run = run_fixture("raw", "small", -1);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, "(\n    id: 1,\n    name: \"one\",\n    active: true,\n)\n");
  EXPECT_EQ(run.err, "");
}

TEST(OutputPipe, ClosedPipeEndsThePrintWithAnError) {
  for (const char* format : {"json", "yaml", "raw", "csv"}) {
    for (auto [size, keep] : {std::pair{"large", 1L}, std::pair{"small", 0L}}) {
      Finished run = run_fixture(format, size, keep);
      ASSERT_TRUE(WIFEXITED(run.status)) << format << " " << size << ": ended by signal " << WTERMSIG(run.status);
      EXPECT_EQ(WEXITSTATUS(run.status), 1) << format << " " << size;
      EXPECT_EQ(run.err, "Error: Broken pipe (os error 32)\n") << format << " " << size;
    }
  }
}

}  // namespace
