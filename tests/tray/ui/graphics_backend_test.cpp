// The names the device probe gives its failures, and the help text of --gfx=.
#include "tray/ui/GraphicsBackend.h"

#include <gtest/gtest.h>

TEST(GraphicsBackend, ErrorCodesGetTheirSdkNamesOrEightHexDigits)
{
    const struct {
        uint32_t code;
        const char *name;
    } rows[] = {
        {0x80070057, "E_INVALIDARG"},
        {0x8007000E, "E_OUTOFMEMORY"},
        {0x80004001, "E_NOTIMPL"},
        {0x887A0001, "DXGI_ERROR_INVALID_CALL"},
        {0x887A0004, "DXGI_ERROR_UNSUPPORTED"},
        {0x887A0020, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
        {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED"},
        {0x80004005, "0x80004005"},
        {0x00000001, "0x00000001"},
        {0x887A0002, "0x887a0002"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(hresultName(int32_t(row.code)), QString::fromLatin1(row.name)) << std::hex << row.code;
}

TEST(GraphicsBackend, UsageIsTheTwoHelpLines)
{
    EXPECT_EQ(GraphicsBackend::usage(),
              QStringLiteral("  --gfx=MODE         auto (default), hardware, warp or raster; forces the\n"
                             "                     scene-graph path so all three can be tested anywhere\n"));
}
