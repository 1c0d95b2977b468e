#pragma once
// The system frame of the tray's frameless windows: the compositor's shadow and rounded corner come
// back while the whole window stays client area, so no visible frame appears and the page fills it.
class QWindow;

// A normal tray window, or the popup.
enum class FrameKind { window = 0, flyout = 1 };

// Marks the window's native window with "VymoraFrame", sets its styles and compositor attributes, and
// keeps it framed each time it is shown or exposed. A null window, or one without a native window
// even after asking for it, is left alone.
void applyFrame(QWindow *window, int kind);
// Mode 1 extends the compositor's frame over the whole window (so a material shows through the page's
// transparent parts); any other mode gives it 1-pixel margins (the shadow only).
void extendFrameIntoClient(QWindow *window, int mode);
// True before Windows build 10240, where the tray's windows keep the titled frame their flags give.
bool systemFrameUnavailable();
// The "frame" section of the build report.
void reportWindowFrame();

// The kind a window was last framed with; false for a window never framed (or destroyed since).
bool registeredFrameKind(QWindow *window, int &kind);
