// The call log the demo instrument writes when LUMBRA_DEMO_LOG names a file:
//   dispatcher <opcode> <index> <value> <ptr 0|1> <opt %g> <main|other>
//   process <frames> <thread>
//   host <opcode> <index> <value> <result>
#pragma once

#include <string>
#include <vector>

// The complete lines written so far (a line still being written is left out);
// none when the file does not exist. Fits any log another thread or process
// appends to while the test reads, the capture driver's call log too.
std::vector<std::string> readLogLines(const std::string& path);

// Polls the log until a line equal to line has appeared count times.
bool waitForLogLine(const std::string& path, const std::string& line, unsigned timeoutMs, std::size_t count = 1);

// The lines that start with start, in order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& start);

// The "dispatcher ..." lines, in order, without those of the opcodes listed.
std::vector<std::string> dispatcherCalls(const std::vector<std::string>& lines,
                                         const std::vector<int>& opcodesLeftOut = {});

// The capture driver's call log reduced to the ASIO methods the host called
// on its main thread, in order (IUnknown, asioMessage and callback-thread
// lines left out).
std::vector<std::string> driverMainThreadMethods(const std::vector<std::string>& lines);
