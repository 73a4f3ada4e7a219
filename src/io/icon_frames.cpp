#include "io/icon_frames.h"

// For now icon files open at the frame Plume presents first (for ICO its largest entry).
IconFrameChoice select_icon_frame(const QString& /*path*/, const plume::Image& first) {
    return IconFrameChoice{first, std::nullopt};
}
