#include "picture/export.h"

void ExportPicture(TCheckedFile& /*volume*/, std::uint32_t /*payloadOffset*/) {}
