// The driver's buffer switch callbacks: run the plug-in for one block and
// convert its outputs 0 and 1 into the selected output pair.
#pragma once

#include "interfaces/asio.h"

void bufferSwitch(AsioLong doubleBufferIndex, ASIOBool directProcess);
ASIOTime* processBlock(ASIOTime* params, AsioLong doubleBufferIndex, ASIOBool directProcess);
