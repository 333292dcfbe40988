// The one WAV file writer.
#pragma once

struct WaveWriter {
    // Finishes the file's sizes and closes it; the writer itself comes with
    // the recording, until then no file is ever open.
    void close() {}
};
