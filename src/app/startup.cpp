// Start-up sequence: command line, inputs, outputs, then the capture-file
// loop or the receive loop.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "output/output.h"

Config config;

namespace {

// Standard output went away (a closed pipe, a full disk). The pcap stream
// reports it as a failed packet write; the text modes end quietly.
void onStdoutWriteError(int err) {
  if (config.outputMode == kOutputPcap)
    std::fprintf(stderr, "writePcapPacket: packet write failed: %s\n", std::strerror(err));
  std::exit(-3);
}

void openCaptureFile() {
  if (std::strcmp(config.captureFileName, "-") == 0) {
    config.captureFile = stdin;
  } else {
    config.captureFile = std::fopen(config.captureFileName, "rb");
    if (!config.captureFile) {
      std::fprintf(stderr, "cannot open %s : %s\n", config.captureFileName, std::strerror(errno));
      std::exit(-1);
    }
  }
  static char readBuffer[1 << 18];
  setvbuf(config.captureFile, readBuffer, _IOFBF, sizeof readBuffer);
  readCaptureFileHeader();
}

}  // namespace

void decodeReceivedDatagram(const uint8_t* bytes, uint32_t size, const Address& source,
                            int64_t pcapTimestamp) {
  SampleRecord record{};
  record.datagramSourceIP = source;
  record.datagramStart = bytes;
  record.datagramSize = size;
  record.pcapTimestamp = pcapTimestamp;
  decodeDatagram(record);
  stdoutBuffer.flush();
}

int runSflowdump(int argc, char** argv) {
  // A closed output pipe must surface as a write error, not kill the process.
  signal(SIGPIPE, SIG_IGN);
  stdoutBuffer.setWriteErrorHandler(onStdoutWriteError);

  parseCommandLine(argc, argv);

  int ipv4Socket = -1;
  int ipv6Socket = -1;
  if (config.captureFileName) {
    openCaptureFile();
  } else {
    if (config.listenIPv6) ipv6Socket = openIPv6Socket(config.listenPort);
    if (config.listenIPv4 || (ipv6Socket < 0 && !config.listenExplicit))
      ipv4Socket = openIPv4Socket(config.listenPort);
    if (ipv4Socket < 0 && ipv6Socket < 0) {
      std::fprintf(stderr, "unable to open UDP read socket\n");
      std::exit(-7);
    }
  }

  if (config.netflowCollectorPort != 0 && config.netflowCollectorAddress != 0) openNetFlowSocket();
  if (config.outputMode == kOutputPcap) writePcapFileHeader();

  if (config.captureFile) {
    while (readCapturePacket(config.captureFile)) {
    }
    stdoutBuffer.flush();
    return 0;
  }
  runReceiveLoop(ipv4Socket, ipv6Socket);
}
