// Capture-file input: the global header, record framing, byte order, the
// -z pad and every way a file can be cut short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/sflow.h"

namespace {

const std::string kEnd = "endDatagram   =================================\n";

// A datagram whose text dump is fixed by its header alone.
Xdr emptyDatagram(uint32_t sequence = 1) { return datagram(DatagramHeader{.sequence = sequence}, {}); }

std::string emptyDatagramText(uint32_t sequence = 1) {
  return datagramPrologue(28, 5, "10.0.0.1", 0, sequence, 1000, 0) + kEnd;
}

RunResult runOnFile(const std::string& file, std::vector<std::string> extra = {}) {
  std::string path = writeTempFile(file);
  std::vector<std::string> args = {"-r", path};
  args.insert(args.end(), extra.begin(), extra.end());
  RunResult r = runSflowdump(args);
  r.out = maskClock(r.out);
  // The file name varies; name it FILE in messages.
  for (size_t at; (at = r.err.find(path)) != std::string::npos;) r.err.replace(at, path.size(), "FILE");
  return r;
}

const PcapOptions kBare{.linktype = kBareDatagramLinkType};

TEST(CaptureFile, HeaderProblems) {
  RunResult empty = runOnFile("");
  EXPECT_EQ(empty.err, "unable to read pcap header from FILE : unexpected end of file\n");
  EXPECT_EQ(empty.exitCode, exitCode(-30));

  RunResult shortHeader = runOnFile(PcapWriter(kBare).str().substr(0, 20));
  EXPECT_EQ(shortHeader.exitCode, exitCode(-30));

  RunResult badMagic = runOnFile(PcapWriter(PcapOptions{.magic = 0x12345678}).str());
  EXPECT_EQ(badMagic.err, "FILE not recognized as a tcpdump file\n(magic number = 12345678 instead of a1b2c3d4)\n");
  EXPECT_EQ(badMagic.exitCode, exitCode(-31));
  EXPECT_EQ(badMagic.out, "");

  RunResult headerOnly = runOnFile(PcapWriter(kBare).str());
  EXPECT_EQ(headerOnly.err, kPcapBanner);
  EXPECT_EQ(headerOnly.out, "");
  EXPECT_EQ(headerOnly.exitCode, 0);
}

TEST(CaptureFile, EitherByteOrderAndStandardInput) {
  for (bool swapped : {false, true}) {
    PcapOptions o = kBare;
    o.swapped = swapped;
    o.snaplen = 1500;
    PcapWriter pcap(o);
    pcap.datagram(emptyDatagram(1)).datagram(emptyDatagram(2));
    RunResult r = runOnFile(pcap.str());
    EXPECT_EQ(r.err, "pcap version=2.4 snaplen=1500 linktype=147 \n") << swapped;
    EXPECT_EQ(r.out, emptyDatagramText(1) + emptyDatagramText(2)) << swapped;
    EXPECT_EQ(r.exitCode, 0);

    RunResult fromStdin = runSflowdump({"-r", "-"}, pcap.str());
    EXPECT_EQ(maskClock(fromStdin.out), r.out);
    EXPECT_EQ(fromStdin.exitCode, 0);
  }
}

TEST(CaptureFile, CaptureTimeLine) {
  struct Case {
    uint32_t seconds;
    const char* text;
  };
  for (Case c : {Case{1, "Thu Jan 01 00:00:01 1970"}, Case{1000000000, "Sun Sep 09 01:46:40 2001"},
                 Case{1797903156, "Tue Dec 22 01:32:36 2026"}}) {
    PcapWriter pcap(kBare);
    pcap.datagram(emptyDatagram(), c.seconds);
    RunResult r = runOnFile(pcap.str());
    std::string expected = emptyDatagramText();
    expected.insert(expected.find("datagramVersion"), std::string("pcapTimestamp ") + c.text + "\n\n");
    EXPECT_EQ(r.out, expected);
  }
}

TEST(CaptureFile, EthernetFramesStartTheDatagramAt42) {
  // Zeros in front: no usable link/IP/UDP header, so the fixed offset holds.
  std::vector<uint8_t> frame(42, 0);
  const Xdr d = emptyDatagram();
  frame.insert(frame.end(), d.data().begin(), d.data().end());
  PcapWriter pcap;
  pcap.record(frame).record(std::vector<uint8_t>(42, 0)).record(std::vector<uint8_t>(41, 0)).record(frame);
  RunResult r = runOnFile(pcap.str());
  EXPECT_EQ(r.out, emptyDatagramText() +
                       "startDatagram =================================\n"
                       "datagramSourceIP 0.0.0.0\n"
                       "datagramSize 0\n"
                       "unixSecondsUTC <clock>\n" +
                       kEnd + emptyDatagramText());
  EXPECT_EQ(r.err, std::string("pcap version=2.4 snaplen=65535 linktype=1 \n") +
                       "caught exception: 1\n"
                       "pcap record of 41 bytes is shorter than its 42-byte Ethernet/IPv4/UDP header: skipped\n");
  EXPECT_EQ(r.exitCode, 0);
}

TEST(CaptureFile, RecordsCutShortOrTooLarge) {
  const Xdr d = emptyDatagram();
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int code;
  };
  PcapWriter cutHeader(kBare);
  cutHeader.datagram(d);
  std::string cutHeaderFile = cutHeader.str() + std::string(10, '\0');

  PcapWriter cutBody(kBare);
  cutBody.datagram(d).recordHeaderOnly(28, 28).rawBytes({0, 0, 0, 5});

  PcapWriter snapped(kBare);
  snapped.record(d.data(), 0, 1500).datagram(d);

  PcapWriter huge(kBare);
  huge.record(std::vector<uint8_t>(70000, 0)).datagram(d);

  PcapOptions padded = kBare;
  padded.pad = 8;
  PcapWriter withPad(padded);
  withPad.datagram(d).datagram(d);
  PcapWriter cutPad(padded);
  cutPad.datagram(d);
  std::string cutPadFile = cutPad.str() + std::string(16, '\0') + std::string(3, '\0');

  const Case cases[] = {
      {"record header cut short", cutHeaderFile, {}, emptyDatagramText(),
       std::string(kPcapBanner) + "unable to read pcap packet from FILE : unexpected end of file\n", -34},
      {"captured bytes cut short", cutBody.str(), {}, emptyDatagramText(),
       std::string(kPcapBanner) + "unable to read pcap packet from FILE : unexpected end of file\n", -34},
      {"snaplen too short", snapped.str(), {}, emptyDatagramText(),
       std::string(kPcapBanner) + "incomplete datagram (pcap snaplen too short)\n", 0},
      {"record larger than the buffer", huge.str(), {}, emptyDatagramText(),
       std::string(kPcapBanner) + "pcap record of 70000 bytes is larger than the 65577-byte packet buffer: skipped\n", 0},
      {"pad of 8", withPad.str(), {"-z", "8"}, emptyDatagramText() + emptyDatagramText(), kPcapBanner, 0},
      {"pad cut short", cutPadFile, {"-z", "8"}, emptyDatagramText(),
       std::string(kPcapBanner) + "unable to read pcap header pad (8 bytes)\n", -33},
  };
  for (const Case& c : cases) {
    RunResult r = runOnFile(c.file, c.args);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.exitCode, exitCode(c.code)) << c.name;
  }
}

// A file ends well only between records (libpcap's format: a 16-byte
// record header, then the -z pad, then the captured bytes). A file that
// stops 1 to 15 bytes into a record header is cut short, as tcpdump's
// "truncated dump file" says; a pad that stops keeps its own message.
TEST(CaptureFile, FileEndingInsideARecordHeaderIsCutShort) {
  const Xdr d = emptyDatagram();
  for (int pad : {0, 8}) {
    PcapOptions o = kBare;
    o.pad = pad;
    PcapWriter one(o);
    one.datagram(d);
    PcapWriter two(o);
    two.datagram(d).datagram(emptyDatagram(2));
    std::vector<std::string> args = {"-z", std::to_string(pad)};
    size_t secondRecord = one.str().size();
    for (size_t cut = 1; cut < 16 + static_cast<size_t>(pad); ++cut) {
      RunResult r = runOnFile(two.str().substr(0, secondRecord + cut), args);
      EXPECT_EQ(r.out, emptyDatagramText()) << "pad " << pad << " cut " << cut;
      if (cut < 16) {
        EXPECT_EQ(r.err, std::string(kPcapBanner) + "unable to read pcap packet from FILE : unexpected end of file\n")
            << "pad " << pad << " cut " << cut;
        EXPECT_EQ(r.exitCode, exitCode(-34)) << "pad " << pad << " cut " << cut;
      } else {
        EXPECT_EQ(r.err, std::string(kPcapBanner) + "unable to read pcap header pad (8 bytes)\n") << "cut " << cut;
        EXPECT_EQ(r.exitCode, exitCode(-33)) << "cut " << cut;
      }
    }
    // Ending exactly at a record boundary is the normal end.
    RunResult whole = runOnFile(two.str(), args);
    EXPECT_EQ(whole.out, emptyDatagramText() + emptyDatagramText(2));
    EXPECT_EQ(whole.err, kPcapBanner);
    EXPECT_EQ(whole.exitCode, 0);
  }
}

// A file cut by another program while it is read (rotated or truncated)
// ends the run as a file that ends there does, never by a signal. The
// replay's pace holds the reader for a second after the second record;
// the test cuts the file meanwhile. The reader has taken in the first
// 256 KiB by then, so a record that runs past them is cut short by a cut
// before their end as well as by one after.
TEST(CaptureFile, FileCutWhileItIsReadEndsAsAFileCutShort) {
  const std::vector<uint8_t> big(60000, 0xAB);
  PcapWriter pcap(kBare);
  pcap.datagram(emptyDatagram(1), 1000).datagram(emptyDatagram(2), 1001);
  pcap.record(std::vector<uint8_t>(230000, 0), 1001);  // too large: skipped
  const size_t fourth = pcap.str().size();             // runs from 230128 past 262144
  pcap.record(big, 1001).record(std::vector<uint8_t>(2000000, 0), 1001);
  const size_t sixth = pcap.str().size();
  pcap.record(big, 1001);
  const std::string banner = std::string(kPcapBanner) +
                             "pcap record of 230000 bytes is larger than the 65577-byte packet buffer: skipped\n";
  const std::string secondSkipped =
      "pcap record of 2000000 bytes is larger than the 65577-byte packet buffer: skipped\n";
  const std::string cutShort = "unable to read pcap packet from FILE : unexpected end of file\n";
  const struct {
    const char* name;
    size_t cut;
    int exit;
    std::string err;
    size_t forwardedBig;  // datagrams of 60000 bytes sent on
  } cases[] = {
      {"inside a record begun in the bytes taken in", fourth + 16 + 100, exitCode(-34), banner + cutShort, 0},
      {"inside a later record header", sixth + 8, exitCode(-34), banner + secondSkipped + cutShort, 1},
      {"between two later records", sixth, 0, banner + secondSkipped, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeTempFile(pcap.str(), "rotated.pcap");
    UdpReceiver target;
    BackgroundRun run({"-r", path, "-f", "127.0.0.1/" + std::to_string(target.port())});
    ASSERT_EQ(target.receive().size(), 28u);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.cut)), 0);
    EXPECT_EQ(target.receive().size(), 28u);
    RunResult r = run.wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exit);
    std::string err = r.err;
    for (size_t at; (at = err.find(path)) != std::string::npos;) err.replace(at, path.size(), "FILE");
    EXPECT_EQ(err, c.err);
    for (size_t i = 0; i < c.forwardedBig; ++i) EXPECT_EQ(target.receive().size(), big.size());
    EXPECT_TRUE(target.receive(std::chrono::milliseconds(100)).empty());
  }
}

TEST(CaptureFile, QuietOutsideTextMode) {
  UdpReceiver collector;
  PcapWriter pcap(kBare);
  pcap.datagram(emptyDatagram());
  for (std::vector<std::string> mode :
       {std::vector<std::string>{"-q"}, {"-c", "127.0.0.1", "-d", std::to_string(collector.port())}, {"-l"}, {"-H"}}) {
    RunResult r = runOnFile(pcap.str(), mode);
    EXPECT_EQ(r.out, "") << mode[0];
    EXPECT_EQ(r.err, kPcapBanner) << mode[0];
    EXPECT_EQ(r.exitCode, 0);
  }
  EXPECT_TRUE(collector.receive(std::chrono::milliseconds(200)).empty());
}

// SIGUSR1 while a capture is read from a pipe: with -S the statistics of
// the datagrams read so far are written and the run goes on; without -S
// the run goes on as well.
TEST(CaptureFile, StatisticsSignalLeavesTheRunGoing) {
  for (bool withStats : {true, false}) {
    SCOPED_TRACE(withStats ? "-S" : "without -S");
    PcapWriter pcap(kBare);
    for (uint32_t sequence = 1; sequence <= 3; ++sequence) pcap.datagram(emptyDatagram(sequence));
    const std::string first = pcap.str();
    for (uint32_t sequence = 4; sequence <= 5; ++sequence) pcap.datagram(emptyDatagram(sequence));
    const std::string second = pcap.str().substr(first.size());

    std::vector<std::string> args = {"-r", "-"};
    if (withStats) args.push_back("-S");
    FifoCaptureRun run(args);
    ASSERT_TRUE(run.write(first));
    std::string expected;
    for (uint32_t sequence = 1; sequence <= 3; ++sequence) expected += emptyDatagramText(sequence);
    EXPECT_TRUE(eventually([&] { return maskClock(run.currentOutput()) == expected; }));
    run.signal(SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(run.write(second));
    run.closeInput();

    RunResult r = run.wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    for (uint32_t sequence = 4; sequence <= 5; ++sequence) expected += emptyDatagramText(sequence);
    EXPECT_EQ(maskClock(r.out), expected);
    const std::string& err = r.err;
    const size_t atSignal = err.find("stats datagrams=3 ");
    if (withStats) {
      ASSERT_NE(atSignal, std::string::npos) << err;
      EXPECT_NE(err.find("stats datagrams=5 ", atSignal), std::string::npos) << err;
      EXPECT_NE(err.find("stats agent=10.0.0.1 sub_agent=0 datagrams=3 "), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("stats "), std::string::npos) << err;
    }
  }
}

// SIGINT or SIGTERM while a capture is read from a pipe that stays open:
// the reading stops, what was decoded is written, a record half read is
// dropped without a word, the statistics follow, and the exit status is
// 128 + the signal.
TEST(CaptureFile, StopSignalEndsTheReadingOfAPipe) {
  PcapWriter pcap(kBare);
  for (uint32_t sequence = 1; sequence <= 3; ++sequence) pcap.datagram(emptyDatagram(sequence));
  const std::string threeRecords = pcap.str();
  pcap.datagram(emptyDatagram(4));
  const std::string halfOfTheFourth = pcap.str().substr(threeRecords.size(), 16 + 10);
  std::string expected;
  for (uint32_t sequence = 1; sequence <= 3; ++sequence) expected += emptyDatagramText(sequence);
  const std::string statistics =
      "stats datagrams=3 kernel_drops=0 ring_drops=0 forwarded=0 send_errors=0 undecodable=0 "
      "untracked_datagrams=0\n"
      "stats agent=10.0.0.1 sub_agent=0 datagrams=3 samples=0 bytes=84 decode_errors=0 lost_datagrams=0 "
      "duplicates=0 resets=0 lost_samples=0\n";
  for (int stopSignal : {SIGINT, SIGTERM}) {
    for (bool inRecord : {false, true}) {
      SCOPED_TRACE(testing::Message() << "signal " << stopSignal << (inRecord ? ", inside a record" : ""));
      FifoCaptureRun run({"-r", "-", "-S"});
      ASSERT_TRUE(run.write(threeRecords + (inRecord ? halfOfTheFourth : "")));
      ASSERT_TRUE(eventually([&] { return maskClock(run.currentOutput()) == expected; }));
      run.signal(stopSignal);
      RunResult r = run.wait();
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exitCode, 128 + stopSignal);
      EXPECT_EQ(maskClock(r.out), expected);
      EXPECT_EQ(r.err, kPcapBanner + statistics);
    }
  }
}

// The pcap records of a -t stream, or -1 when it does not end on a record.
long pcapStreamRecords(const std::string& stream) {
  if (stream.size() < 24) return -1;
  long records = 0;
  size_t at = 24;
  for (; at + 16 <= stream.size(); ++records) {
    uint32_t captured;
    std::memcpy(&captured, stream.data() + at + 8, 4);
    at += 16 + captured;
  }
  return at == stream.size() ? records : -1;
}

// How many datagrams the process line of -S counts.
long countedDatagrams(const std::string& err) {
  const size_t at = err.find("stats datagrams=");
  return at == std::string::npos ? -1 : std::stol(err.substr(at + 16));
}

long occurrences(const std::string& text, const std::string& what) {
  long n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A paced replay waiting for a datagram due in 1000 s: SIGTERM ends the
// wait at once, and the datagram is not sent.
TEST(CaptureFile, StopSignalEndsAPacedReplaysWait) {
  PcapWriter pcap(kBare);
  pcap.datagram(emptyDatagram(1), 1000).datagram(emptyDatagram(2), 2000);
  UdpReceiver target;
  BackgroundRun run({"-r", writeTempFile(pcap.str()), "-f", "127.0.0.1/" + std::to_string(target.port()), "-S"});
  ASSERT_EQ(target.receive().size(), 28u);
  RunResult r = run.stop(SIGTERM);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 143);
  EXPECT_NE(r.err.find("stats datagrams=2 kernel_drops=0 ring_drops=0 forwarded=1 send_errors=0 "), std::string::npos)
      << r.err;
  EXPECT_TRUE(target.receive(std::chrono::milliseconds(100)).empty());
}

// Everything a descriptor gives until its end, waiting at most `limit`.
std::string readToTheEnd(int fd, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string all;
  char chunk[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    all.append(chunk, static_cast<size_t>(got));
  }
  return all;
}

// SIGINT while a large file is decoded into a pipe, in each output mode:
// the output holds exactly the datagrams the statistics count (one flow
// sample each), in whole lines or whole pcap records. The pipe is read
// only once the signal is sent, so the run cannot have gone far.
TEST(CaptureFile, StopSignalWhileDecodingLeavesWholeOutput) {
  const Xdr one = datagram({flowSample({}, {sampledHeaderRecord({.header = std::vector<uint8_t>(60, 0)})})});
  PcapWriter pcap(kBare);
  for (int i = 0; i < 200000; ++i) pcap.datagram(one);
  const std::string path = writeTempFile(pcap.str(), "large.pcap");
  const struct {
    const char* mode;
    std::function<long(const std::string&)> datagramsIn;
  } cases[] = {
      {"", [](const std::string& out) { return out.ends_with(kEnd) ? occurrences(out, "startDatagram ") : -1; }},
      {"-l", [](const std::string& out) { return out.ends_with("\n") ? occurrences(out, "FLOW,") : -1; }},
      {"-j", [](const std::string& out) { return out.ends_with("}\n") ? occurrences(out, "\n") : -1; }},
      {"-t", pcapStreamRecords},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string fifo = writeTempFile("", "out.fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string errPath = writeTempFile("", "err");
    std::vector<std::string> argv = {SFLOWDUMP_BINARY, "-r", path, "-S"};
    if (*c.mode) argv.push_back(c.mode);
    const pid_t pid = spawnWithFiles(argv, "", fifo, errPath);
    const int out = open(fifo.c_str(), O_RDONLY);  // once the child has opened its end
    ASSERT_GE(out, 0);
    // The file header read: the signal now stops the reading.
    EXPECT_TRUE(eventually([&] { return readFile(errPath).starts_with(kPcapBanner); }));
    kill(pid, SIGINT);
    const std::string output = readToTheEnd(out, std::chrono::seconds(30));
    close(out);
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10))) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string err = readFile(errPath);
    const long counted = countedDatagrams(err);
    EXPECT_GT(counted, 0) << err;
    EXPECT_LT(counted, 200000);
    EXPECT_EQ(c.datagramsIn(output), counted);
    EXPECT_NE(err.find("\nstats agent=10.0.0.1 sub_agent=0 datagrams=" + std::to_string(counted) + " "),
              std::string::npos)
        << err;
  }
}

}  // namespace
