#pragma once
// The "glyph" image provider: "<code>/<tint>" renders the outline ":/glyph/<code>.svg" filled in the
// tint (aarrggbb; black when it does not parse), "picture/<name>/<tint>" the picture ":/<name>.png".
// It holds no state and reads only resources, so the engine may call it from its loading thread.
#include <QQuickImageProvider>

namespace Glyphs {

class Provider : public QQuickImageProvider
{
public:
    Provider();
    ~Provider() override;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace Glyphs
