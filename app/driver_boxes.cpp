/*
 * Turns the outcome of a driver's open, and what the host keeps about it, into the text of a
 * warning box. Each box fetches the ticked driver's name, builds its sentences in fixed buffers on
 * the stack, where snprintf cuts a text that is too long, and hands the result to
 * platform.messageBox. finishReopen asks reopenFailureToTell before processing resumes and shows
 * its box afterwards; the box about requests comes from the driver-request path instead, outside a
 * reconfiguration.
 */
#include "app/driver_boxes.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/audio_device_menus.h"
#include "app/host_context.h"
#include "app/platform_seam.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "record/recording_menu.h"

namespace {

constexpr std::size_t kReasonBytes = 200;

// The driver's text after a failed init; it may fill the whole field.
void driverErrorText(const AsioConnection& connection, char (&text)[sizeof ASIODriverInfo::errorMessage])
{
    std::memcpy(text, connection.driverInfo.errorMessage, sizeof text);
    // Costs a text that fills the field its last character; a shorter one still ends at its own
    // terminator.
    text[sizeof text - 1] = '\0';
}

// The reason is a clause, in lower case and with no full stop, because tellReopenFailed sets it
// between a colon and a full stop.
void describeFailure(const HostContext& host, const AsioOpenOutcome& opened, char (&reason)[kReasonBytes])
{
    using Result = AsioConnectionResult;
    const int detail = static_cast<int>(opened.detail);
    switch (opened.result) {
    case Result::driverNotLoaded:
        // Cast through 32 bits so that a negative code is not widened with its sign where long has
        // 64: -1 prints as 0xFFFFFFFF.
        std::snprintf(reason, sizeof reason, "its driver could not be loaded (error 0x%08lX)",
                      static_cast<unsigned long>(static_cast<std::uint32_t>(opened.comError)));
        return;
    case Result::initFailed: {
        char driverText[sizeof ASIODriverInfo::errorMessage];
        driverErrorText(host.connection, driverText);
        std::snprintf(reason, sizeof reason, "it could not be initialised (\"%s\")", driverText);
        return;
    }
    case Result::channelsUnread:
        std::snprintf(reason, sizeof reason, "it did not tell its channels");
        return;
    case Result::bufferSizeUnread:
        std::snprintf(reason, sizeof reason, "it did not tell its buffer sizes");
        return;
    case Result::sampleRateUnread:
    case Result::fallbackRateRefused:
    case Result::fallbackRateUnread:
        std::snprintf(reason, sizeof reason, "it did not tell a sample rate it can run at");
        return;
    case Result::sampleRateNotSet:
        std::snprintf(reason, sizeof reason, "it refused the sample rate of %d Hz (ASIO error %d)",
                      static_cast<int>(host.sampleRate), detail);
        return;
    case Result::buffersNotCreated:
        std::snprintf(reason, sizeof reason, "its buffers could not be created (ASIO error %d)", detail);
        return;
    case Result::startFailed:
        std::snprintf(reason, sizeof reason, "it could not be started (ASIO error %d)", detail);
        return;
    case Result::ok:
    case Result::quitBegun:  // nothing is told after a quit
        break;
    }
    // Reached by the results that break, and by one added to the enum without a case of its own.
    std::snprintf(reason, sizeof reason, "%s", asioConnectionResultText(opened.result));
}

}  // namespace

void tickedDriverName(const HostContext& host, char (&name)[kSettingTextCapacity])
{
    // Callers pass uninitialised arrays, so the name must be a valid empty string when there is no
    // catalog to ask.
    name[0] = '\0';
    if (host.catalog)
        host.catalog->driverNameAt(host.currentDriverIndex, name, sizeof name);
}

bool reopenFailureToTell(const HostContext& host, const AsioOpenOutcome& opened)
{
    // finishReopen also stops a running take on this answer, so a change here changes when
    // recordings end.
    return opened.result != AsioConnectionResult::ok && host.catalog &&
           host.catalog->findEntry(host.currentDriverIndex) != nullptr;
}

void tellReopenFailed(HostContext& host, const AsioOpenOutcome& opened, bool takeFinished)
{
    char driver[kSettingTextCapacity];
    tickedDriverName(host, driver);
    char reason[kReasonBytes];
    describeFailure(host, opened, reason);
    char recording[kTakeParagraphBytes];
    describeFinishedTake(host, takeFinished, recording);
    char text[1536];
    // The take's paragraph follows the last full stop directly: any break between them has to come
    // from describeFinishedTake.
    std::snprintf(text, sizeof text,
                  "\"%s\" could not be opened again: %s.\n"
                  "There is no sound until it opens. Pick it in the \"ASIO\" menu to try again.%s",
                  driver, reason, recording);
    platform.messageBox(host.mainWindow, text, "ASIO Driver Not Reopened", MB_ICONWARNING);
}

void tellChosenOutputsUnlisted(HostContext& host)
{
    char driver[kSettingTextCapacity];
    tickedDriverName(host, driver);
    const OutputChoice& choice = host.outputChoice;
    char pair[96];
    // Numbered from 1; a stored number may be as large as it likes.
    const long long first = static_cast<long long>(choice.left) + 1;
    // With left 2 and the name Out 3 this gives "Out 3" (outputs 3 and 4); a pair that was never
    // listed has no name and gives only the numbers.
    if (choice.name[0] != '\0')
        std::snprintf(pair, sizeof pair, "\"%s\" (outputs %lld and %lld)", choice.name, first, first + 1);
    else
        std::snprintf(pair, sizeof pair, "outputs %lld and %lld", first, first + 1);
    // Null when the driver lists no named output, and the sentence then closes up without a name.
    // The pointer leads into the connection's channel records, so it is used up before the box's
    // modal loop starts.
    const char* instead = listedOutputName(host.connection, 0);
    char text[512];
    std::snprintf(text, sizeof text,
                  "\"%s\" no longer offers %s, which the instrument played on.\n"
                  "It plays on the first outputs%s%s%s until you pick others in the \"Outputs\" menu, and goes "
                  "back to %s by itself when the driver offers them again.",
                  driver, pair, instead ? ", \"" : "", instead ? instead : "", instead ? "\"," : "", pair);
    platform.messageBox(host.mainWindow, text, "Outputs Not Offered", MB_ICONWARNING);
}

void tellRequestsNoLongerFollowed(HostContext& host)
{
    char driver[kSettingTextCapacity];
    tickedDriverName(host, driver);
    char text[512];
    // The window is shown in whole seconds, cut rather than rounded: 2500 ms would read as 2.
    std::snprintf(text, sizeof text,
                  "\"%s\" asked to be opened again more than %d times within %u seconds.\n"
                  "Lumbra no longer follows its requests (reset, buffer size, sample rate) until you pick it in "
                  "the \"ASIO\" menu, open its control panel or press a sample-rate key.",
                  driver, kDriverReopensPerWindow, static_cast<unsigned>(kDriverReopenWindowMs / 1000));
    platform.messageBox(host.mainWindow, text, "Driver Requests Not Followed", MB_ICONWARNING);
}
