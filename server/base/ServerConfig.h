#pragma once
#include <atomic>
#include <cstdint>

namespace Vymora {

// The resize target that clients receive frames at (0 x 0: none). It changes at run time while
// session threads read it, so both sides are stored and loaded together as one word.
struct ResizeTarget {
    int32_t width = 0;
    int32_t height = 0;
    bool isSet() const { return width > 0 && height > 0; }
};

class AtomicResizeTarget {
public:
    AtomicResizeTarget() = default;
    AtomicResizeTarget(const AtomicResizeTarget &o) : packed(o.packed.load()) {}
    AtomicResizeTarget &operator=(const AtomicResizeTarget &o)
    {
        packed.store(o.packed.load());
        return *this;
    }

    ResizeTarget load() const
    {
        const uint64_t v = packed.load(std::memory_order_acquire);
        return {int32_t(uint32_t(v >> 32)), int32_t(uint32_t(v))};
    }
    void store(ResizeTarget t)
    {
        packed.store((uint64_t(uint32_t(t.width)) << 32) | uint32_t(t.height), std::memory_order_release);
    }

private:
    std::atomic<uint64_t> packed{0};
};

// The server's process-wide configuration: filled once from the command line before the server
// starts, read everywhere else. Only the resize target changes afterwards.
struct ServerConfig {
    bool usbEnabled = false;
    bool ownProtocol = false;
    bool hideCaptureCursor = true;
    bool nightMode = false;
    int32_t nightBrightness = 50;
    int32_t keyswapMode = 1;
    bool clipboardSync = true;
    bool profile = false;
    bool hardwareDirtyRects = true;
    int32_t captureBackend = 0;
    bool quantize = false;
    int32_t forceFormat = 0; // 0 none, 1 RGB555 in 16 bpp, 2 RGB222 in 8 bpp
    bool forceFormatDither = false;
    bool ignoreMiddleMouse = false;
    bool stickyKeys = false;
    bool displayHelper = false;
    bool standaloneDisplay = false;
    int32_t videoHzCeiling = 90;
    bool videoCodec = false;
    int32_t videoBitrate = 6000000;
    bool colorMatrixOn = false;
    // Rows give output red, green, blue: factors for input red, green, blue, then a constant (0..255).
    float colorMatrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    bool virtualCursor = false;
    int32_t virtualCursorSize = 3;
    int32_t virtualCursorBorder = 1;
    bool grayMode = false;
    bool grayRed = false;
    bool grayGreen = false;
    bool grayBlue = false;
    bool fineScrolling = false;
    int32_t fineScrollVertical = 30;
    int32_t fineScrollHorizontal = 30;
    int32_t wheelLinesVertical = 3;
    int32_t wheelLinesHorizontal = 3;
    bool reverseScrollVertical = false;
    bool reverseScrollHorizontal = false;
    bool invertUpdateMode = false;
    bool cursorPipeline = true;
    bool richCursorOnly = false;
    bool cursorPositionBroadcast = true;
    int32_t jpegQuality = 0; // 0: the client's choice
    int32_t chromaThreshold = -1; // -1 never subsample, 0 always, else only below this quality
    bool chroma420 = false;
    bool hyperJpg = true;
    bool hyperJpgDebug = false;
    AtomicResizeTarget resize;
    bool resizeCursor = false;
    bool testPattern = false;
    int32_t testPatternWidth = 800;
    int32_t testPatternHeight = 600;

    // Gray frames as the JPEG paths see them: the filter on with all three channels.
    bool fullGray() const { return grayMode && grayRed && grayGreen && grayBlue; }
};

// The one process-wide instance.
ServerConfig &serverConfig();

} // namespace Vymora
