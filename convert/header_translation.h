// The first phase: the source's RIFF header, hdrl list, main header and both stream lists are
// tested and printed, their records given the camera's timing and codec values, and destination
// offsets 0 to 311 written from them with the camera's sizes. A video stream must come first
// and an 8-bit mono audio stream second.
#pragma once

#include "convert/conversion_state.h"

namespace reelfix {

// Prints the source's main header and audio values and any warnings. False, with its message
// printed and nothing written, on the first deviation that cannot be corrected. On success the
// header records, the stream lists' positions and sizes are set and the destination stands at
// 312.
bool translate_headers(ConversionState& state);

}  // namespace reelfix
