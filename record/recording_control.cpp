#include "record/recording_control.h"

// The recorder writes through the WAV writer's memory buffer; until it
// exists the tap has nothing to feed.
void recordTap(const float*, const float*, int) {}
