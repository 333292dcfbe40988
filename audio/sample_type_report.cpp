/*
 * Carries one channel index from the driver's thread to the main thread through a single atomic,
 * and turns it into a message there. The note goes from kArmed to an index and then to kTold, and
 * stays there until a rearm. The name table doubles as the list of types worth reporting.
 */
#include "audio/sample_type_report.h"

#include <cstdio>
#include <cstring>

#include "app/host_context.h"

bool isReportedSampleType(ASIOSampleType type) { return sampleTypeName(type) != nullptr; }

// Null covers both the convertible types and unknown codes, so adding a case here also makes that
// type reported.
const char* sampleTypeName(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16MSB:
        return "ASIOSTInt16MSB";
    case ASIOSTInt24MSB:
        return "ASIOSTInt24MSB";
    case ASIOSTInt32MSB:
        return "ASIOSTInt32MSB";
    case ASIOSTFloat32MSB:
        return "ASIOSTFloat32MSB";
    case ASIOSTFloat64MSB:
        return "ASIOSTFloat64MSB";
    case ASIOSTInt32MSB16:
        return "ASIOSTInt32MSB16";
    case ASIOSTInt32MSB18:
        return "ASIOSTInt32MSB18";
    case ASIOSTInt32MSB20:
        return "ASIOSTInt32MSB20";
    case ASIOSTInt32MSB24:
        return "ASIOSTInt32MSB24";
    case ASIOSTFloat64LSB:
        return "ASIOSTFloat64LSB";
    case ASIOSTInt32LSB16:
        return "ASIOSTInt32LSB16";
    case ASIOSTInt32LSB18:
        return "ASIOSTInt32LSB18";
    case ASIOSTInt32LSB20:
        return "ASIOSTInt32LSB20";
    default:
        return nullptr;
    }
}

void noteUnsupportedSampleType(SampleTypeReport& report, std::int32_t bufferIndex)
{
    std::int32_t expected = SampleTypeReport::kArmed;
    // Succeeds only from kArmed: with index 4 noted, a later 5 fails the exchange and 4 stays.
    report.noted.compare_exchange_strong(expected, bufferIndex, std::memory_order_relaxed);
}

bool takeSampleTypeReport(HostContext& host, char* text, std::size_t capacity)
{
    const std::int32_t index = host.sampleTypeReport.noted.load(std::memory_order_relaxed);
    // kArmed (-1) and kTold (-2) are both negative, so one test covers them.
    if (index < 0)
        return false;
    host.sampleTypeReport.noted.store(SampleTypeReport::kTold, std::memory_order_relaxed);
    const ASIOChannelInfo& info = host.connection.channelInfos[index];
    const char* typeName = sampleTypeName(info.type);
    // strnlen bounds the read for a name that fills its array without a terminator.
    std::snprintf(text, capacity,
                  "Output \"%.*s\" (channel %ld) uses the sample type %s, which Lumbra cannot convert. "
                  "Nothing is played on it: choose another output pair, or set the driver to another format.",
                  static_cast<int>(strnlen(info.name, sizeof info.name)), info.name, static_cast<long>(info.channel),
                  typeName ? typeName : "?");
    return true;
}

void rearmSampleTypeReport(HostContext& host)
{
    host.sampleTypeReport.noted.store(SampleTypeReport::kArmed, std::memory_order_relaxed);
}
