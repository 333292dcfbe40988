// Recording control: the commands, the dialog and the tap on the driver's thread.
#pragma once

// Driver's thread, once per block while recordMode is 1 or 2: the block as
// the plug-in rendered it, before any limiting.
void recordTap(const float* left, const float* right, int frames);
