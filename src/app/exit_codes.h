// The exit codes of sflowdump, all chosen at start-up or at the top level.
#pragma once

constexpr int kExitEndOfCapture = 0;
constexpr int kExitUsage = 1;               // usage text, a -z pad out of range, or NetFlow with only -c or -d
constexpr int kExitCannotOpen = -1;         // capture file, or the pcap stream's file header
constexpr int kExitOutputWrite = -3;        // standard output cannot be written
constexpr int kExitNetflowSocket = -4;
constexpr int kExitNetflowConnect = -5;
constexpr int kExitIPv6Socket = -6;
constexpr int kExitNoSocket = -7;
constexpr int kExitCollectorLookup = -8;
constexpr int kExitSelect = -9;
constexpr int kExitVlanListSyntax = -19;
constexpr int kExitVlanOutOfRange = -20;
constexpr int kExitCaptureHeader = -30;
constexpr int kExitCaptureMagic = -31;
constexpr int kExitCaptureRecordHeader = -32;
constexpr int kExitCapturePad = -33;
constexpr int kExitCaptureRecord = -34;
constexpr int kExitForwardTarget = -35;
constexpr int kExitMalformedPcapng = -36;
constexpr int kExitRawSocket = -37;  // -P without a raw socket (CAP_NET_RAW)
constexpr int kExitKafkaSetup = -40;        // -k unavailable, a -X property or the topic refused
constexpr int kExitKafkaUndelivered = -41;  // messages lost: not delivered when the run ended
constexpr int kExitMetricsEndpoint = -42;   // -M unavailable in this build, or its address cannot be listened on
// A capture run stopped by signal N (SIGINT 130, SIGTERM 143), as the shell
// reports a command it interrupted.
constexpr int kExitSignalBase = 128;
