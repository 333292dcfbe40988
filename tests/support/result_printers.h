// How a failing expectation prints the host's named results: the name and its
// number, instead of GoogleTest's raw bytes.
#pragma once

#include <ostream>

#include "app/settings_store.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "record/wave_writer.h"

// The cast is what makes this work: streaming result itself would call this same operator again
// instead of printing the number.
inline std::ostream& operator<<(std::ostream& out, CatalogResult result)
{
    return out << catalogResultText(result) << " (" << static_cast<int>(result) << ")";
}

inline std::ostream& operator<<(std::ostream& out, AsioConnectionResult result)
{
    return out << asioConnectionResultText(result) << " (" << static_cast<int>(result) << ")";
}

inline std::ostream& operator<<(std::ostream& out, SettingsResult result)
{
    return out << settingsResultText(result) << " (" << static_cast<int>(result) << ")";
}

inline std::ostream& operator<<(std::ostream& out, WaveResult result)
{
    return out << waveResultText(result) << " (" << static_cast<int>(result) << ")";
}

// The names are spelled out here instead of coming from a text function, so a new state needs its
// own case to print by name.
inline std::ostream& operator<<(std::ostream& out, AsioConnectionState state)
{
    using S = AsioConnectionState;
    switch (state) {
    case S::closed:
        return out << "closed";
    case S::loaded:
        return out << "loaded";
    case S::initialised:
        return out << "initialised";
    case S::buffersCreated:
        return out << "buffersCreated";
    case S::running:
        return out << "running";
    }
    // Reached only by a value that matches none of the cases: a state holding 9 prints as
    // "AsioConnectionState 9". Without a default label above, a compiler can warn when an
    // enumerator has no case.
    return out << "AsioConnectionState " << static_cast<int>(state);
}
