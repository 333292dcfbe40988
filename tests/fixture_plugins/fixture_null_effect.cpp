// A plug-in that refuses to be created, after asking the host its version.
#include "interfaces/vst2.h"

extern "C" AEffect* VST_CALL fixtureMain(AudioMasterCallback host)
{
    if (host != nullptr)
        host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    return nullptr;
}
