// Front end: start-up, command line, receive loop with forwarding, and
// capture-file input.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/config.h"
#include "decode/decode.h"

// The whole program; returns the exit code of a finished capture file.
int runSflowdump(int argc, char** argv);

// Command line.
void parseCommandLine(int argc, char** argv);
void parseVlanFilter(const char* list, uint8_t flag, uint8_t* table);
bool addForwardTarget(const char* text);
[[noreturn]] void printUsage(const char* program);

// Sockets and the receive loop.
int openIPv4Socket(uint16_t port);
int openIPv6Socket(uint16_t port);
void receiveDatagram(int socket);
[[noreturn]] void runReceiveLoop(int ipv4Socket, int ipv6Socket);

// Capture-file input.
void readCaptureFileHeader();
int readCapturePacket(FILE* file);

// Decodes one datagram held in `bytes` into a fresh sample record and
// flushes standard output.
void decodeReceivedDatagram(const uint8_t* bytes, uint32_t size, const Address& source,
                            int64_t pcapTimestamp);
