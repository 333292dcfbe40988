// The test log: when LUMBRA_DEMO_LOG names a file, every dispatcher call,
// processReplacing call and host-callback answer becomes one line of it:
//   dispatcher <opcode> <index> <value> <ptr 0|1> <opt %g> <main|other>
//   process <frames> <main|other>
//   host <opcode> <index> <value> <result>
// With LUMBRA_DEMO_LOG_DETAIL set as well, two more kinds of line:
//   midi <status> <data1> <data2> <deltaFrames> <main|other>   one per MIDI event received
//   overlap <opcode, or -1 for process> <main|other>           a processing call (effProcessEvents
//       or processReplacing) entered while another thread's was still inside the instrument
// "main" is the thread that called the entry point. Callers only fill a slot
// of a preallocated lock-free ring (no allocation, no lock, no I/O); one
// background thread formats and appends the lines, so they keep their order
// and no two threads write the file. Without the variable nothing is set up
// and every log call is a test of one pointer.
#pragma once

#include "interfaces/vst2.h"

constexpr const char* kLogFileVariable = "LUMBRA_DEMO_LOG";
constexpr const char* kLogDetailVariable = "LUMBRA_DEMO_LOG_DETAIL";

// At the entry point: starts the log when the variable names a file. True when
// the instance holds a log reference that it must give back with releaseCallLog.
bool acquireCallLog();
// At effClose: writes out everything logged so far; the last release stops the writer.
void releaseCallLog();
// At process exit, when the writer thread is already gone.
void flushCallLogAtExit();

void logDispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, const void* ptr, float opt, bool mainThread);
void logProcess(VstInt32 frames, bool mainThread);
void logHostAnswer(VstInt32 opcode, VstInt32 index, VstIntPtr value, VstIntPtr result);
void logMidiEvent(const VstMidiEvent& event, bool mainThread);
void logOverlap(VstInt32 opcode, bool mainThread);
