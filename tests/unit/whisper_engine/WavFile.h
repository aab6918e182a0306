#pragma once

// The speech fixtures are read with the program's own reader.
#include "audio/WavFile.h"

namespace kelto::test {
using kelto::readMonoWav16;
} // namespace kelto::test
