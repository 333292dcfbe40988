// How a failing expectation prints the host's named results: the name and its
// number, instead of GoogleTest's raw bytes.
#pragma once

#include <ostream>

#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"

inline std::ostream& operator<<(std::ostream& out, CatalogResult result)
{
    switch (result) {
    case CatalogResult::ok:
        return out << "ok";
    case CatalogResult::invalidParameter:
        return out << "invalidParameter (-5001)";
    case CatalogResult::alreadyOpen:
        return out << "alreadyOpen (-5002)";
    case CatalogResult::notFound:
        return out << "notFound (-5003)";
    case CatalogResult::comCreationFailed:
        return out << "comCreationFailed";
    }
    return out << "CatalogResult " << static_cast<int>(result);
}

inline std::ostream& operator<<(std::ostream& out, AsioConnectionResult result)
{
    using R = AsioConnectionResult;
    switch (result) {
    case R::ok:
        return out << "ok";
    case R::channelsUnread:
        return out << "channelsUnread";
    case R::bufferSizeUnread:
        return out << "bufferSizeUnread";
    case R::sampleRateUnread:
        return out << "sampleRateUnread";
    case R::fallbackRateRefused:
        return out << "fallbackRateRefused";
    case R::fallbackRateUnread:
        return out << "fallbackRateUnread";
    case R::driverNotLoaded:
        return out << "driverNotLoaded";
    case R::initFailed:
        return out << "initFailed";
    case R::sampleRateNotSet:
        return out << "sampleRateNotSet";
    case R::buffersNotCreated:
        return out << "buffersNotCreated";
    case R::startFailed:
        return out << "startFailed";
    }
    return out << "AsioConnectionResult " << static_cast<int>(result);
}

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
    return out << "AsioConnectionState " << static_cast<int>(state);
}
