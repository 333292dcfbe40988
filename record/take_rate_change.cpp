/*
 * Ends a running take when the rate differs and, in a separate later call, shows the box; the
 * caller keeps the old rate for both.
 */
#include "record/take_rate_change.h"

#include <windows.h>

#include <cstdio>

#include "app/host_context.h"
#include "app/platform_seam.h"
#include "record/recording_control.h"
#include "record/recording_menu.h"

bool finishTakeAtOtherRate(HostContext& host, std::int32_t takeRate)
{
    // The comparison comes first: at an equal rate, say 48000 and 48000, stopRecording is not
    // called and the take runs on.
    return recordingSampleRate(host) != takeRate && stopRecording(host);
}

void tellTakeFinishedAtOtherRate(HostContext& host, std::int32_t takeRate)
{
    char take[600];
    // Must come before the snprintf that quotes take; the result picks the caption.
    const bool saved = describeStoppedTake(host, take, sizeof take);
    char text[900];
    std::snprintf(text, sizeof text,
                  "The sample rate changed from %d Hz to %d Hz, and a WAV file has one rate, so the recording was "
                  "stopped there.\n%s",
                  static_cast<int>(takeRate), static_cast<int>(recordingSampleRate(host)), take);
    platform.messageBox(host.mainWindow, text, saved ? "Recording Finished" : "Recording Stopped",
                        MB_ICONINFORMATION);
}
