// The picture export: one picture payload of the volume -> one bitmap file per cel.
#pragma once

#include <cstdint>

#include "fileio/checked_file.h"

// Writes every cel of the picture whose payload begins at `payloadOffset` in
// `volume` as a bitmap file in the working directory, named PPPPPPPP_CC.bmp
// from the payload offset and the cel index. Reads through the open volume
// and may leave its position anywhere.
void ExportPicture(TCheckedFile& volume, std::uint32_t payloadOffset);
