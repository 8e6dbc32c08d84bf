#include "encode/nvenc/nvenc_signatures.h"

// No Direct3D links here.
std::span<const CFrameSignature> GetNVENCPlatformSignatures() { return {}; }
