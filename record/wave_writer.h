// The one WAV file writer.
#pragma once

struct WaveWriter {
};
