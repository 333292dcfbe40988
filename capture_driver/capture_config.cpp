/*
 * Turns the text of a settings file into a CaptureConfig. loadCaptureConfig reads the file and
 * gives its text to parseCaptureConfig, which cuts it into lines and passes each key and value to
 * one ConfigParser. That parser tries the request keys first, then the per-channel keys, then the
 * rest; a single number or switch word that cannot be read leaves the earlier setting in place.
 * finish has to come last, because the default sample type can be spread over the channels only
 * once the whole text has been seen.
 */
#include "capture_driver/capture_config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Both limits count bytes without the terminating zero: 31 fits the 32-byte name in
// ASIOChannelInfo, and 123 fits the 124 bytes the driver fills for getErrorMessage.
constexpr std::size_t kMaxNameLength = 31;
constexpr std::size_t kMaxErrorLength = 123;

struct NamedCode {
    const char* name;
    AsioLong code;
};

// The names stand without the ASIOST prefix because parseSampleType strips it before it searches.
// A type that has no row here can still be chosen by its number.
constexpr NamedCode kSampleTypeNames[] = {
    {"Int16MSB", ASIOSTInt16MSB},     {"Int24MSB", ASIOSTInt24MSB},     {"Int32MSB", ASIOSTInt32MSB},
    {"Float32MSB", ASIOSTFloat32MSB}, {"Float64MSB", ASIOSTFloat64MSB}, {"Int32MSB16", ASIOSTInt32MSB16},
    {"Int32MSB18", ASIOSTInt32MSB18}, {"Int32MSB20", ASIOSTInt32MSB20}, {"Int32MSB24", ASIOSTInt32MSB24},
    {"Int16LSB", ASIOSTInt16LSB},     {"Int24LSB", ASIOSTInt24LSB},     {"Int32LSB", ASIOSTInt32LSB},
    {"Float32LSB", ASIOSTFloat32LSB}, {"Float64LSB", ASIOSTFloat64LSB}, {"Int32LSB16", ASIOSTInt32LSB16},
    {"Int32LSB18", ASIOSTInt32LSB18}, {"Int32LSB20", ASIOSTInt32LSB20}, {"Int32LSB24", ASIOSTInt32LSB24},
};

struct NamedMethod {
    const char* name;
    CaptureMethod method;
};

// The words fail_method accepts, compared with their case. A method added to CaptureMethod needs a
// row here before a settings file can name it.
constexpr NamedMethod kMethodNames[] = {
    {"init", CaptureMethod::init},
    {"getChannels", CaptureMethod::getChannels},
    {"getBufferSize", CaptureMethod::getBufferSize},
    {"getSampleRate", CaptureMethod::getSampleRate},
    {"setSampleRate", CaptureMethod::setSampleRate},
    {"canSampleRate", CaptureMethod::canSampleRate},
    {"createBuffers", CaptureMethod::createBuffers},
    {"getChannelInfo", CaptureMethod::getChannelInfo},
    {"getLatencies", CaptureMethod::getLatencies},
    {"start", CaptureMethod::start},
};

// "init", "start", ... -> the method; anything else -> CaptureMethod::none.
CaptureMethod captureMethodByName(const std::string& name)
{
    for (const NamedMethod& entry : kMethodNames) {
        if (name == entry.name)
            return entry.method;
    }
    return CaptureMethod::none;
}

// Cuts blanks, tabs and line ends from both sides; inner blanks stay. Carriage returns count as
// space, so files with Windows line ends read the same.
std::string trim(const std::string& text)
{
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    // The early return above guarantees that a last non-space exists. For "  a b " first is 2 and
    // the last is 4, so 3 characters are kept.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    std::size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        // The casts are needed because tolower is undefined for a negative char, which a byte
        // above 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Decimal or 0x-hex; the whole text must be the number. Out-of-range values
// saturate, so the caller's clamp applies to them too.
bool parseInteger(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: 0x40 is 64, and a leading zero means octal, so 010
    // is 8. The target is written even when the text is refused, so callers must look at the
    // result before they use it.
    value = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0';
}

// A number outside the range is moved to the nearest limit and still counts as read; only text
// that is not a number fails. With limits 1 and 1000, 5000 gives 1000 and 0 gives 1.
bool parseClamped(const std::string& text, long long low, long long high, long long& value)
{
    if (!parseInteger(text, value))
        return false;
    value = std::clamp(value, low, high);
    return true;
}

// Writes the target only on success, so callers can pass a setting directly and keep its old value
// when the text is bad.
bool parseRate(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", which are refused here because a rate has to be finite.
    // Its sign is not checked.
    if (*end != '\0' || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

// Takes a key's own pair of words or one of the common ones, in any case. The result tells whether
// the word was known, not which way the switch went; an unknown word leaves the target alone.
bool parseSwitch(const std::string& text, const char* on, const char* off, bool& value)
{
    for (const char* word : {on, "yes", "true", "on", "1"}) {
        if (equalsIgnoringCase(text, word)) {
            value = true;
            return true;
        }
    }
    for (const char* word : {off, "no", "false", "off", "0"}) {
        if (equalsIgnoringCase(text, word)) {
            value = false;
            return true;
        }
    }
    return false;
}

// A code number (any 32-bit value, defined or not) or a type name with or
// without its "ASIOST" prefix.
bool parseSampleType(const std::string& text, ASIOSampleType& type)
{
    long long number = 0;
    if (parseInteger(text, number)) {
        // Refused rather than clamped: a clamped number would silently become a different type
        // code.
        if (number < INT32_MIN || number > INT32_MAX)
            return false;
        type = static_cast<ASIOSampleType>(number);
        return true;
    }
    std::string name = text;
    // The length test keeps a bare "ASIOST" from shrinking to an empty name. "asiostInt24LSB"
    // becomes "Int24LSB" and is then found in the table.
    if (name.size() > 6 && equalsIgnoringCase(name.substr(0, 6), "ASIOST"))
        name = name.substr(6);
    for (const NamedCode& entry : kSampleTypeNames) {
        if (equalsIgnoringCase(name, entry.name)) {
            type = entry.code;
            return true;
        }
    }
    return false;
}

// Splits at commas, blanks and tabs, and skips entries that are not finite numbers: "44100, x,
// 48000" gives two rates. It stops once kCaptureMaxRates are held, and the result may be empty.
std::vector<double> parseRateList(const std::string& text)
{
    std::vector<double> rates;
    std::string list = text;
    std::replace(list.begin(), list.end(), ',', ' ');
    std::size_t position = 0;
    while (rates.size() < static_cast<std::size_t>(kCaptureMaxRates)) {
        std::size_t first = list.find_first_not_of(" \t", position);
        if (first == std::string::npos)
            break;
        // For the last entry this is npos. The length passed to substr then reaches past the end
        // and is cut to the rest of the text, and the next search from npos finds nothing, which
        // ends the loop.
        std::size_t last = list.find_first_of(" \t", first);
        double rate = 0.0;
        if (parseRate(list.substr(first, last - first), rate))
            rates.push_back(rate);
        position = last;
    }
    return rates;
}

struct NamedRequest {
    const char* name;
    CaptureRequestKind kind;
};

constexpr NamedRequest kRequestNames[] = {
    {"reset", CaptureRequestKind::reset},   {"buffer_size", CaptureRequestKind::bufferSizeChange},
    {"resync", CaptureRequestKind::resync}, {"rate", CaptureRequestKind::rateChange},
    {"stop", CaptureRequestKind::stop},
};

struct NamedSource {
    const char* name;
    CaptureRequestSource source;
};

constexpr NamedSource kRequestSources[] = {
    {"callback", CaptureRequestSource::callbackThread},
    {"panel", CaptureRequestSource::controlPanel},
    {"create_buffers", CaptureRequestSource::createBuffers},
    {"start", CaptureRequestSource::start},
};

// The "request..." keys; false for any other key.
bool applyRequestKey(const std::string& key, const std::string& value, CaptureRequestConfig& request)
{
    long long number = 0;
    if (key == "request") {
        // Cleared first, so a word that is not in the table turns the request off even if an
        // earlier line had set one. An unknown request_from, by contrast, keeps the earlier
        // source.
        request.kind = CaptureRequestKind::none;
        for (const NamedRequest& entry : kRequestNames) {
            if (value == entry.name)
                request.kind = entry.kind;
        }
    } else if (key == "request_from") {
        for (const NamedSource& entry : kRequestSources) {
            if (value == entry.name)
                request.source = entry.source;
        }
    } else if (key == "request_after") {
        // The lower limit of 1 means that at least one block passes before the request, so
        // request_after = 0 acts as 1.
        if (parseClamped(value, 1, INT64_MAX, number))
            request.afterBlocks = number;
    } else if (key == "request_count") {
        if (parseClamped(value, 1, 1000, number))
            request.count = static_cast<int>(number);
    } else if (key == "request_rest") {
        parseSwitch(value, "at_stop", "at_once", request.restAtStop);
    } else if (key == "request_pause_ms") {
        if (parseClamped(value, 0, kCaptureMaxPanelMs, number))
            request.pauseMs = static_cast<int>(number);
    } else if (key == "request_rate") {
        parseRate(value, request.rate);
    } else if (key == "request_buffer") {
        if (parseClamped(value, 1, kCaptureMaxBufferSize, number))
            request.preferredSize = static_cast<AsioLong>(number);
    } else if (key == "request_outputs") {
        if (parseClamped(value, 0, kCaptureMaxChannels, number))
            request.outputs = static_cast<int>(number);
    } else if (key == "request_mark") {
        request.markFile = value;
    } else if (key == "request_trigger") {
        request.triggerFile = value;
    } else {
        // Only an unknown key gives false. A known key with an unreadable value still gives true,
        // so the caller does not go on to try it elsewhere.
        return false;
    }
    return true;
}

// Per-channel keys: "input.N.name", "output.N.type" with N the ASIO channel
// number from 0.
struct ChannelKey {
    bool isInput = false;
    int channel = 0;
    std::string field;
};

// Splits at the first and the last dot: in "output.3.type" these are at 6 and 8, leaving "3"
// between them. Keys with fewer than two dots fail, and a further dot lands in the middle part,
// which then is no number.
bool parseChannelKey(const std::string& key, ChannelKey& parsed)
{
    std::size_t firstDot = key.find('.');
    std::size_t lastDot = key.rfind('.');
    if (firstDot == std::string::npos || firstDot == lastDot)
        return false;
    std::string direction = key.substr(0, firstDot);
    if (direction != "input" && direction != "output")
        return false;
    long long channel = 0;
    // The channel becomes an array index, so it must be from 0 to kCaptureMaxChannels - 1. It is
    // refused rather than clamped, as clamping would change some other channel.
    if (!parseInteger(key.substr(firstDot + 1, lastDot - firstDot - 1), channel) || channel < 0 ||
        channel >= kCaptureMaxChannels)
        return false;
    parsed.isInput = direction == "input";
    parsed.channel = static_cast<int>(channel);
    parsed.field = key.substr(lastDot + 1);
    return true;
}

// Gathers settings line by line; for most keys a later line replaces an earlier one. The sample
// type is the exception: sample_type is held back in defaultType_, and typeSet_ marks the channels
// that named their own, inputs in row 0 and outputs in row 1.
class ConfigParser {
public:
    void apply(const std::string& key, const std::string& value);
    CaptureConfig finish();

private:
    CaptureConfig config_;
    bool hasDefaultType_ = false;
    ASIOSampleType defaultType_ = ASIOSTInt32LSB;
    // Per-channel types win over sample_type wherever they stand in the file.
    bool typeSet_[2][kCaptureMaxChannels] = {};

    void applyChannel(const ChannelKey& key, const std::string& value);
    void applyInteger(const std::string& value, long long low, long long high, AsioLong& target);
};

// Callers pass limits that fit in 32 bits, so the cast to AsioLong keeps the value.
void ConfigParser::applyInteger(const std::string& value, long long low, long long high, AsioLong& target)
{
    long long number = 0;
    if (parseClamped(value, low, high, number))
        target = static_cast<AsioLong>(number);
}

void ConfigParser::applyChannel(const ChannelKey& key, const std::string& value)
{
    CaptureChannelConfig& channel = key.isInput ? config_.inputs[key.channel] : config_.outputs[key.channel];
    if (key.field == "name") {
        channel.name = value.substr(0, kMaxNameLength);
    } else if (key.field == "type") {
        // Marked only when the type was understood; a channel with a bad type still takes the
        // default in finish.
        if (parseSampleType(value, channel.type))
            typeSet_[key.isInput ? 0 : 1][key.channel] = true;
    }
}

void ConfigParser::apply(const std::string& key, const std::string& value)
{
    long long number = 0;
    ChannelKey channelKey;
    if (applyRequestKey(key, value, config_.request))
        return;
    if (parseChannelKey(key, channelKey)) {
        applyChannel(channelKey, value);
    } else if (key == "inputs") {
        if (parseClamped(value, 0, kCaptureMaxChannels, number))
            config_.numInputs = static_cast<int>(number);
    } else if (key == "outputs") {
        if (parseClamped(value, 0, kCaptureMaxChannels, number))
            config_.numOutputs = static_cast<int>(number);
    } else if (key == "sample_type") {
        if (parseSampleType(value, defaultType_))
            hasDefaultType_ = true;
    } else if (key == "rates") {
        // Replaces the whole list, so a line without one readable rate leaves the driver with no
        // accepted rate.
        config_.acceptedRates = parseRateList(value);
    } else if (key == "sample_rate") {
        parseRate(value, config_.sampleRate);
    } else if (key == "rate_after_refusal") {
        // Uses strtod directly because parseRate refuses NaN and infinities, which this setting
        // allows.
        char* end = nullptr;
        const double reported = std::strtod(value.c_str(), &end);
        if (!value.empty() && *end == '\0')
            config_.rateAfterRefusal = reported;
    } else if (key == "min_buffer") {
        applyInteger(value, 1, kCaptureMaxBufferSize, config_.minSize);
    } else if (key == "max_buffer") {
        applyInteger(value, 1, kCaptureMaxBufferSize, config_.maxSize);
    } else if (key == "preferred_buffer") {
        applyInteger(value, 1, kCaptureMaxBufferSize, config_.preferredSize);
    } else if (key == "granularity") {
        applyInteger(value, -1, kCaptureMaxBufferSize, config_.granularity);
    } else if (key == "output_ready") {
        parseSwitch(value, "ok", "not_present", config_.outputReady);
    } else if (key == "time_info") {
        bool ask = true;
        if (parseSwitch(value, "ask", "never", ask))
            config_.timeInfo = ask ? TimeInfoMode::ask : TimeInfoMode::never;
    } else if (key == "fail_method") {
        config_.failMethod = captureMethodByName(value);
    } else if (key == "fail_code") {
        applyInteger(value, INT32_MIN, INT32_MAX, config_.failCode);
    } else if (key == "init_error") {
        config_.initError = value.substr(0, kMaxErrorLength);
    } else if (key == "pacing") {
        parseSwitch(value, "realtime", "free", config_.realTime);
    } else if (key == "block_limit") {
        if (parseClamped(value, 0, INT64_MAX, number))
            config_.blockLimit = number;
    } else if (key == "control_panel_ms") {
        if (parseClamped(value, 0, kCaptureMaxPanelMs, number))
            config_.controlPanelMs = static_cast<int>(number);
    } else if (key == "marker") {
        // Ignored rather than clamped when it does not fit in a byte: 300 leaves the marker as it
        // was, while 0xFF sets 255.
        if (parseInteger(value, number) && number >= 0 && number <= 255)
            config_.marker = static_cast<unsigned char>(number);
    } else if (key == "refill") {
        parseSwitch(value, "each_block", "never", config_.refillOutputs);
    } else if (key == "capture_file") {
        config_.captureFile = value;
    } else if (key == "call_log") {
        config_.callLog = value;
    }
}

CaptureConfig ConfigParser::finish()
{
    if (hasDefaultType_) {
        // Covers all slots, not just the configured channel counts. With sample_type = Int24LSB
        // and output.2.type = Float32LSB, output 2 keeps its float type and the other 127 slots
        // become Int24LSB.
        for (int i = 0; i < kCaptureMaxChannels; ++i) {
            if (!typeSet_[0][i])
                config_.inputs[i].type = defaultType_;
            if (!typeSet_[1][i])
                config_.outputs[i].type = defaultType_;
        }
    }
    return config_;
}

}  // namespace

CaptureConfig::CaptureConfig()
{
    // The names count from 1 but the keys from 0, so input.0.name replaces "In 1". All slots get a
    // name, whatever number of channels is configured later.
    for (int i = 0; i < kCaptureMaxChannels; ++i) {
        inputs[i].name = "In " + std::to_string(i + 1);
        outputs[i].name = "Out " + std::to_string(i + 1);
    }
}

CaptureConfig parseCaptureConfig(const std::string& text)
{
    ConfigParser parser;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        // A last line without a newline still counts. position then becomes one more than the
        // size, which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(position, end - position));
        position = end + 1;
        // A comment mark counts only at the start of a line; after a value it is part of the
        // value.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Split at the first equals sign, so a value such as a path may hold further ones.
        parser.apply(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    return parser.finish();
}

CaptureConfig loadCaptureConfig(const char* path)
{
    if (path == nullptr || *path == '\0')
        return CaptureConfig();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return CaptureConfig();
    std::string text;
    char chunk[4096];
    // Reading ends once 1 MiB is held, which is 256 full chunks of 4096 bytes. The chunk read
    // after that is dropped, and what was gathered is still parsed.
    std::size_t count = 0;
    // A config is a few lines; anything past 1 MB is not one.
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < (1u << 20))
        text.append(chunk, count);
    std::fclose(file);
    return parseCaptureConfig(text);
}
