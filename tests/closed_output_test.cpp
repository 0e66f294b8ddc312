// Standard output that cannot be written: a reader that closed its pipe
// ends every mode quietly with -3, never spinning; any other write error
// (a full disk) is named once before the same exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kit/app_records.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/sflow.h"

namespace {

struct PipedRun {
  int exitCode = -1000;
  std::string err;
};

// Runs sflowdump -r - with both standard streams on pipes. The reader reads
// `readFirst` bytes of standard output, then closes it; only then is the
// capture's first record sent.
PipedRun runWithClosedOutput(const std::vector<std::string>& args, size_t readFirst) {
  PcapWriter header(PcapOptions{.linktype = kBareDatagramLinkType});
  PcapWriter withRecord(PcapOptions{.linktype = kBareDatagramLinkType});
  withRecord.datagram(datagram({flowSample({}, {sampledHeaderRecord({.header = std::vector<uint8_t>(60)})})}));
  std::string record = withRecord.str().substr(header.str().size());

  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::string errPath = writeTempFile("", "stderr");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    dup2(err, 2);
    close_range(3, ~0U, 0);
    std::vector<std::string> argv = {SFLOWDUMP_BINARY, "-r", "-"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  EXPECT_EQ(write(in[1], header.str().data(), header.str().size()), static_cast<ssize_t>(header.str().size()));
  std::string got(readFirst, '\0');
  size_t n = 0;
  while (n < readFirst) {
    ssize_t k = read(out[0], got.data() + n, readFirst - n);
    if (k <= 0) break;
    n += static_cast<size_t>(k);
  }
  EXPECT_EQ(n, readFirst);
  close(out[0]);
  EXPECT_EQ(write(in[1], record.data(), record.size()), static_cast<ssize_t>(record.size()));
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  PipedRun r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.err = readFile(errPath);
  return r;
}

TEST(ClosedOutput, EveryModeEndsQuietly) {
  // The pcap stream's reader takes the file header first.
  const struct {
    std::vector<std::string> args;
    size_t readFirst;
  } cases[] = {{{}, 0}, {{"-l"}, 0}, {{"-t"}, 24}};
  for (const auto& c : cases) {
    PipedRun r = runWithClosedOutput(c.args, c.readFirst);
    EXPECT_EQ(r.err, kPcapBanner) << c.args.size();
    EXPECT_EQ(r.exitCode, exitCode(-3));
  }
}

// Standard output on /dev/full: every write fails with ENOSPC.
TEST(FullOutput, TheErrorIsNamedInEveryMode) {
  HttpRequest request;
  request.uri = "/";
  Xdr sample = flowSample({}, {sampledHeaderRecord({}), tagged(kTagHttpRequest, httpRequestBody(request))});
  const std::string capture = writeTempFile(PcapWriter(PcapOptions{.linktype = kBareDatagramLinkType}).datagram(datagram({sample})).str());
  const struct {
    const char* mode;
    const char* message;
  } cases[] = {
      {"", "write to standard output failed: No space left on device\n"},
      {"-l", "write to standard output failed: No space left on device\n"},
      {"-H", "write to standard output failed: No space left on device\n"},
      // The pcap stream's file header goes out first, with its own message.
      {"-t", "failed to write tcpdump header: No space left on device\n"},
  };
  for (const auto& c : cases) {
    std::string errPath = writeTempFile("", "stderr");
    std::string cmd = std::string("'") + SFLOWDUMP_BINARY + "' -r '" + capture + "' " + c.mode + " >/dev/full 2>'" +
                      errPath + "'";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exitCode(std::string(c.mode) == "-t" ? -1 : -3)) << c.mode;
    EXPECT_EQ(readFile(errPath), std::string(kPcapBanner) + c.message) << c.mode;
  }
}

}  // namespace
