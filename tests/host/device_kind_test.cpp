// The device kind from BIOS values, and the cleaning of identity texts for the beacon and the tray.
#include "tests/winshim/support/ScopedMachine.h"
#include "server/host/DeviceKind.h"

#include <gtest/gtest.h>

using namespace Vymora;

// Products are tried in order, then manufacturers. The rejected products are empty, are
// placeholder texts or have no three ASCII letters in a row, such as 20AB0012CD. A maker that
// cleans to nothing, such as "Inc.", passes the choice to the next one, and an empty result means
// that no text qualified.
TEST(DeviceKind, ChosenFromProductsThenManufacturers)
{
    struct Case {
        const char *what;
        QList<QByteArray> products;
        QList<QByteArray> manufacturers;
        const char *expected;
    } cases[] = {
        {"model name kept whole", {"Surfboard Studio 2", "", ""}, {"Maker Inc."}, "Surfboard Studio 2"},
        {"model code skipped for a version with a word", {"20AB0012CD", "ThinkStation P3", ""}, {"Maker"},
         "ThinkStation P3"},
        {"placeholder product, maker without suffixes", {"To Be Filled By O.E.M.", "", ""},
         {"Gigantic Technology Co., Ltd."}, "Gigantic Technology"},
        {"two-letter words are not a name", {"PC 1", "AB", "X1"}, {"Acme GmbH"}, "Acme"},
        {"only suffixes: next maker", {"", "", ""}, {"Inc.", "Board Works LLC"}, "Board Works"},
        {"nothing meaningful", {"System Product Name", "Default string", "N/A"}, {"OEM", "To be filled by O.E.M."}, ""},
        {"non-ASCII letters are no letters", {"\xc3\xa9\xc3\xa9\xc3\xa9", "", ""}, {"M\xc3\xbcller AG"},
         "M\xc3\xbcller"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chooseDeviceKind(c.products, c.manufacturers), QByteArray(c.expected)) << c.what;
}

// Suffixes come off the end repeatedly and in either case: "Micro-Star International Co., Ltd."
// loses Ltd. and then Co. with its comma. Inner runs of spaces shrink to one, and a name made of
// nothing but a suffix becomes empty.
TEST(DeviceKind, ManufacturerCleaning)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"Dell Inc.", "Dell"},
        {"ASUSTeK COMPUTER INC.", "ASUSTeK"},
        {"Micro-Star International Co., Ltd.", "Micro-Star International"},
        {"  Lenovo   Group  ", "Lenovo Group"},
        {"Acme, Inc;", "Acme"},
        {"Default string", ""},
        {"Corp.", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cleanManufacturerName(c.text), QByteArray(c.expected)) << c.text;
}

TEST(DeviceKind, IdentityTextLosesSeparatorsAndControlCharacters)
{
    EXPECT_EQ(sanitizeIdentityText(QStringLiteral("a:b\tc\rd\ne\x01" "f\x7fg\u0085h")),
              QStringLiteral("a b c d e f g h"));
    // Accented letters must survive, so the cleaning cannot simply drop what lies outside ASCII.
    EXPECT_EQ(sanitizeIdentityText(QStringLiteral("Caf\u00e9 PC")), QStringLiteral("Caf\u00e9 PC"));
}

TEST(DeviceKind, ReadFromTheMachinesBiosValues)
{
    // The placeholder product and the bare model code are passed over, so the family wins before
    // the manufacturer is considered; its colon and tab become spaces.
    ScopedMachine machine(R"({"registry": {"HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS": {
        "SystemManufacturer": "  Halvorne Devices Ltd.  ", "SystemProductName": "Default string",
        "SystemVersion": "20AB0012CD", "SystemFamily": "Studio:Line\tX"}}})");
    EXPECT_EQ(biosDeviceKind(), QStringLiteral("Studio Line X"));
    // Takes the place of the first machine while that one is still alive. With no BIOS values
    // biosDeviceKind falls back to "PC", whereas chooseDeviceKind itself returns an empty text.
    ScopedMachine empty(R"({"registry": {}})");
    EXPECT_EQ(biosDeviceKind(), QStringLiteral("PC"));
}
